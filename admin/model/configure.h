#pragma once
// Configure: read the whole configuration of the selected units, let the operator edit the
// first unit's settings, and write the ticked groups to every selected unit (only the
// values in which each unit differs), ending with save-and-restart and a new attach. The
// read and write lists are also those of Export, Import and Assign IP.

#include "ds_list.h"

#include <ui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Where the lists go: the batch dialog, or a test's recorder. Every job is added with
// skip-after-failure set. A null text is none, which is not the same as an empty text.
class ConfigJobSink {
public:
    virtual ~ConfigJobSink() = default;
    virtual void add_device_group(int index) = 0;
    virtual void add_job(int index, uint32_t code, uint32_t selector, uint32_t argument, const std::string* text) = 0;
};

// Where the secrets of an edit come from, and which unit the template's own records are
// good for. A password or mail account that the dialog never saw is never written: a unit
// keeps its own unless one was typed, read from that very unit, or taken from a file.
enum class SecretSource : uint8_t {
    none,    // nothing to write
    read,    // read from one unit (mail account): good for that unit only
    typed,   // typed by the operator: good for every unit
    file,    // taken from an imported file: good for every unit
    remove,  // the operator confirmed removing the password: the empty one goes out
};

struct ConfigSecrets {
    SecretSource mail_account = SecretSource::none;
    int mail_account_unit = -1;  // master index of the unit the account was read from
    SecretSource password = SecretSource::none;
    // Import: the master index of the unit whose record the template copies. What the file
    // does not carry (the PPP user table, the Ethernet-modem record) is that unit's own and
    // goes to no other unit. -1 (Configure): the edited records go to every unit.
    int own_records_unit = -1;
    // The operator changed the PPP user table in the Operating Mode dialog: it is then the
    // operator's table, not the template unit's own, and goes to every unit as Configure's
    // does, whatever `own_records_unit` says.
    bool ppp_users_edited = false;
};

// The read list of one unit (group added first). `unit` gives the capability word, the
// model and the port count.
void queue_read_commands(ConfigJobSink& sink, int index, _DSONEINFO& unit);

// The write list of one unit (group added first): login, the set jobs of the tags in the
// list's order for the values in which `tmpl` differs from `unit`, then save-and-restart,
// logout, detach, attach (the new address, the new password) and the callback.
void queue_write_commands(ConfigJobSink& sink, int index, const _DSONEINFO& tmpl, const std::vector<int32_t>& tags,
                          const _DSONEINFO& unit, const ConfigSecrets& secrets);

// The per-port set jobs of one port array of `port_count` entries of `width` bytes: one
// job for all ports (argument 0) when every template entry is the same, else one job for
// each port that differs.
void queue_changed_ports(ConfigJobSink& sink, const void* tmpl_ports, const void* unit_ports, int index,
                         int port_count, uint32_t code, size_t width);

// The check of the selected units before anything is sent: 0, 211 when one is password
// protected and not unlocked, 222 when several differ in model (APID, HWID) or in the
// capability bits 0x100 and 0x400 that decide which records are read and written.
int check_configure_selection(const std::vector<_DSONEINFO*>& units);
// Whether the units differ in model or in those capability bits: one template cannot be
// written to them all (222).
bool differ_in_model_or_forms(const std::vector<_DSONEINFO*>& units);

// The edit step: shows the Configuration dialog on `copy` (the first selected unit's
// record) with that unit's master index and the number of selected units. True on OK;
// the dialog's tags and secrets are in `out`.
struct ConfigureEdit {
    std::vector<int32_t> tags;
    ConfigSecrets secrets;
};
using ConfigureEditor = std::function<bool(TComponent* owner, TDsList& list, _DSONEINFO& copy, int index, int count,
                                           ConfigureEdit& out)>;

// The master indexes of the units selected in the Configuration view, in view order.
std::vector<int> selected_units(TDsList& list, TListView* view);

// The Configure action on the units selected in the Configuration view.
void configure_units(TComponent* owner, TDsList& list, TListView* view, const ConfigureEditor& edit);
// The apply batch of Configure and Import: `edited` becomes job_template (and is freed),
// and each unit (master indexes, in view order) gets the write jobs of `edit` compared
// against its own record. "Configuration Changed:" is logged for each unit whose every job
// ran. Returns the batch result.
int apply_configuration(TComponent* owner, TDsList& list, const std::vector<int>& indexes,
                        std::unique_ptr<_DSONEINFO> edited, const ConfigureEdit& edit);

// The sink of a "Processing" batch.
class Tm_load_stat;
class LoadStatSink : public ConfigJobSink {
public:
    explicit LoadStatSink(Tm_load_stat& batch) : batch_(batch) {}
    void add_device_group(int index) override;
    void add_job(int index, uint32_t code, uint32_t selector, uint32_t argument, const std::string* text) override;

private:
    Tm_load_stat& batch_;
};
