#pragma once
// Device search: the search thread, its callback, the "Searching" and address dialogs, and
// the two search actions of the Configuration function.

#include "ds_list.h"

#include <ui.h>

#include <atomic>
#include <cstdint>

// One search. Its stop flag is its own: a search that was stopped stays stopped, so a
// thread that is still winding down adds nothing to the search that follows it.
class TEnumThread : public TThread {
public:
    TEnumThread(TDsList* list, uint32_t target, search_callback callback);
    ~TEnumThread() override;
    const char* ClassName() const override { return "TEnumThread"; }
    bool finished() const { return finished_.load(std::memory_order_acquire) != 0; }
    void stop() { stop_.store(1, std::memory_order_release); }
    bool stopped() const { return stop_.load(std::memory_order_acquire) != 0; }
    TDsList* list() const { return list_; }
    // The search whose thread calls this (null on other threads).
    static TEnumThread* current();

protected:
    void Execute() override;

private:
    TDsList* list_;
    search_callback callback_;
    uint32_t target_;  // network order; 0xFFFFFFFF broadcasts
    std::atomic<uint8_t> stop_{0};
    std::atomic<uint8_t> finished_{0};
};

// The search callback (search thread): adds units of known models to its search's list.
int __stdcall on_device_found(DSINFO* info);

// "Searching": lists the units as they answer; closes when the search has ended. Stop
// and the close box stop the search; the dialog then closes once its thread has ended, or
// after TDsList::kSearchEndWaitMs (the list keeps the thread until it ends).
class Tenum_form : public TForm {
public:
    Tenum_form(TComponent* owner, TDsList* list);
    ~Tenum_form() override;
    const char* ClassName() const override { return "Tenum_form"; }
    uint32_t target = 0xFFFFFFFF;
    bool configuration_function = true;  // the Configuration function is selected

    TLabel* m_title;
    TLabel* m_enum_msg;
    TListView* m_enum_list;
    TButton* m_stop_enum;
    TTimer* m_enum_timer;

private:
    void Tick();
    void Stop();
    TDsList* list_;
    int listed_ = 0;
    DWORD last_find_ = 0;
    int countdown_ = 5;
    bool stopping_ = false;
    DWORD stop_tick_ = 0;
    bool ending_ = false;  // the dialog's own close: the search is over
};

// "Add Ombri": one address; OK only with a valid host address.
class Taddip_form : public TForm {
public:
    explicit Taddip_form(TComponent* owner);
    const char* ClassName() const override { return "Taddip_form"; }
    TGroupBox* m_group;
    TEdit* m_newip;
    TButton* m_btn_ok;
    TButton* m_btn_cancel;
    // The address that was checked (network order), valid after OK.
    uint32_t address = 0;
};

// Rebuilds the Configuration view from the Configuration list, sorted again on the
// column that carries a sort direction (Tag 1 ascending, 0 descending).
void fill_device_view(TDsList& list, TListView* view);

// Shows "Searching" for one search (target in network order; 0xFFFFFFFF broadcasts);
// returns the number of units found. Nothing else: no follow-up reads, no merge.
int run_search_dialog(TComponent* owner, TDsList& list, uint32_t target, bool configuration_function);

// "&Broadcast Search" and "Specify by IP Address" of the Configuration function. The view
// is the Configuration view (may be null in tests).
void broadcast_search(TComponent* owner, TDsList& list, TListView* view, bool configuration_function = true);
void directed_search(TComponent* owner, TDsList& list, TListView* view);
