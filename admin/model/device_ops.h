#pragma once
// The Configuration function's operations besides the searches and Configure: Locate,
// Unlock, Export and Import of a configuration file, the upgrades and the audio upload,
// Assign IP Address, the Log Management unit's log, and the web console. Each works on the
// units selected in the Configuration view, asks what it needs in a dialog, runs its jobs
// as a batch and reports the outcome in a message box.

#include "ds_list.h"

#include <ui.h>

#include <cstdint>
#include <string>
#include <vector>

// "Locate Ombri": the located unit's model, addresses and serial number until "Stop".
class Tlocate_form : public TForm {
public:
    explicit Tlocate_form(TComponent* owner);
    const char* ClassName() const override { return "Tlocate_form"; }
    // Fills the labels from the unit's record.
    void show_unit(_DSONEINFO& unit);

    TLabel* m_locating;
    TGroupBox* m_info;
    TLabel *m_model_label, *m_ip_label, *m_mac_label, *m_serial_label;
    TLabel *m_model, *m_ip, *m_mac, *m_serial;
    TButton* m_stop;
};

void locate_unit(TComponent* owner, TDsList& list, TListView* view);
void unlock_units(TComponent* owner, TDsList& list, TListView* view);
void export_unit_configuration(TComponent* owner, TDsList& list, TListView* view);
void import_unit_configuration(TComponent* owner, TDsList& list, TListView* view);

enum class Transfer { firmware, kernel, web, audio };
void upgrade_units(TComponent* owner, TDsList& list, TListView* view, Transfer kind);

void assign_unit_addresses(TComponent* owner, TDsList& list, TListView* view);

// Log Management: reads the log of the unit that Add Target made the Log Management unit
// and shows it; Clear empties the unit's log.
void load_unit_log(TComponent* owner, TDsList& list, TListView* log_view);
void clear_unit_log(TComponent* owner, TDsList& list, TListView* log_view);
// The Log Management view from the unit's event buffer: number, type, date, time, text.
void fill_log_view(TDsList& list, TListView* log_view);
// The text of an event type ("Unkown event" for types the table lacks).
std::string event_text(int type);
// The date and the time of a 64-byte event record in the user's formats; blank when the
// record's date or time is not a real one.
std::string event_date_text(const uint8_t* event);
std::string event_time_text(const uint8_t* event);

// Opens the selected unit's web page in the user's browser.
void open_web_console(TDsList& list, TListView* view);

// The positions (in the Configuration list) of the view's selected rows, in view order.
std::vector<int> selected_positions(TListView* view);
