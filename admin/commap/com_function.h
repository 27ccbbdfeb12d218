#pragma once
// The COM Mapping function of the main window: loading the store into the model and the
// view, the view's texts, colours and sorting, its commands (Add Target, Remove Target,
// Enable, Disable, COM Settings, Apply Change, Discard Change, Export and Import COM Mapping,
// Re-Active All), and the step that the window's close asks for.

#include <com_apply.h>
#include <com_records.h>

#include <ui.h>

#include <memory>
#include <vector>

class TDsList;
class Tmain_form;

class Tcom_mapping {
public:
    // Connects the COM Mapping actions, the view's events and the window's COM hooks.
    Tcom_mapping(Tmain_form* form, TDsList* list);
    ~Tcom_mapping();
    Tcom_mapping(const Tcom_mapping&) = delete;
    Tcom_mapping& operator=(const Tcom_mapping&) = delete;

    // The last store read and the copy of the edited list during a store write.
    ComStoreTables tables;

    // Empties both lists and the rows, and reads the store into them and the view.
    void load_com_mapping();
    void init_com_mapping() { load_com_mapping(); }
    void free_com_tables();
    void refresh_com_view();

    void m_com_viewCustomDrawItem(TListItem* item);
    void m_com_viewCompare(TListItem* a, TListItem* b, long direction, int& result);

    void m_com_addExecute();
    void m_com_delExecute();
    void m_com_enableExecute();
    void m_com_disableExecute();
    void m_com_setExecute();
    void m_com_applyExecute();
    void m_com_apply_func();
    void m_com_restoreExecute();
    void m_com_exportExecute();
    void m_com_importExecute();
    void m_com_activeExecute();
    // Mode 2 of the comparison: whether the close should ask 103.
    bool com_changed();

    TListView* view() const;

private:
    // The row index behind a view item.
    int row_of(TListItem* item) const;
    _SVRCOMINFO* unit_of_row(int row) const;

    Tmain_form* form_;
    TDsList* list_;
};
