// Locate: the unit signals where it is (its lights or its buzzer) until the operator stops it.
#include "device_ops.h"

#include "batch_dialogs.h"
#include "model_table.h"
#include "ops_common.h"

#include <form_build.h>
#include <form_texts.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <winsock2.h>

// The controls are built in code and then handed to localize_form, which runs last so that it sees
// every control.
Tlocate_form::Tlocate_form(TComponent* owner) : TForm(owner)
{
    Name = "locate_form";
    SetCaption("Locate Ombri");
    SetBorderStyle(bsDialog);
    Position = poScreenCenter;
    SetClientSize(300, 170);
    m_locating = place<TLabel>(this, this, "m_locating", 12, 10, 276, 16, "Locating...");
    m_info = place<TGroupBox>(this, this, "m_info", 12, 30, 276, 96, "QL-SD-2E-xSER");
    m_model_label = place<TLabel>(this, m_info, "m_model_label", 10, 18, 90, 16, "Model:");
    m_ip_label = place<TLabel>(this, m_info, "m_ip_label", 10, 36, 90, 16, "IP Address:");
    m_mac_label = place<TLabel>(this, m_info, "m_mac_label", 10, 54, 90, 16, "MAC Address:");
    m_serial_label = place<TLabel>(this, m_info, "m_serial_label", 10, 72, 90, 16, "Serial No:");
    m_model = place<TLabel>(this, m_info, "m_model", 104, 18, 166, 16, "");
    m_ip = place<TLabel>(this, m_info, "m_ip", 104, 36, 166, 16, "");
    m_mac = place<TLabel>(this, m_info, "m_mac", 104, 54, 166, 16, "");
    m_serial = place<TLabel>(this, m_info, "m_serial", 104, 72, 166, 16, "");
    m_stop = place<TButton>(this, this, "m_stop", 112, 136, 75, 26, "&Stop");
    // Stop is both Default and Cancel and carries mrOk, so Enter, Escape and a click all end the
    // dialog the same way.
    m_stop->ModalResult = mrOk;
    m_stop->Default = true;
    m_stop->Cancel = true;
    localize_form(this);
}

void Tlocate_form::show_unit(_DSONEINFO& unit)
{
    const DSINFO d = unit.get_identity();
    // Identity records carry the ids in wire order, so ntohl and ntohs turn them into numbers
    // before the table lookup.
    m_model->SetCaption(format_model_name(ntohl(d.APID), ntohs(d.HWID)));
    m_ip->SetCaption(format_ip(d.contact_ip, false));
    m_mac->SetCaption(format_mac(d.mac));
    m_serial->SetCaption(std::to_string(unit.cfg.firmware.serial_number));
}

void locate_unit(TComponent* owner, TDsList& list, TListView* view)
{
    // Only one unit may be located at a time. With several selected, error 221 is shown and
    // nothing is sent.
    if (ops::refuse_several(view)) return;
    const std::vector<int> positions = selected_positions(view);
    if (positions.empty()) return;
    // The first selected view position is mapped to the unit's master index, and that index is
    // what the batch and Record use.
    const int index = list.GetDeviceIndex(positions[0]);
    _DSONEINFO* unit = list.Record(index);
    if (!unit) return;

    // Builds a one-unit batch with a single CMD_Locate job whose argument `on` is 1 to start and 0
    // to stop. The batch dialog's modal result is returned.
    auto locate = [&](uint32_t on) {
        Tm_load_stat batch(owner, &list, 1);
        batch.add_device_group(index);
        batch.add_job(index, CMD_Locate, 0, on, true);
        return batch.ShowModal();
    };
    const int result = locate(1);
    // A failed or aborted start returns before the Locate dialog opens, so no stop is sent.
    if (result == BATCH_FAILED) {
        ops::show_error(217);
        return;
    }
    if (result == BATCH_ABORTED) {
        MessageDlg(get_error_text(225), mtInformation, mbOK);
        return;
    }
    {
        // The form lives in its own scope, so it is destroyed before the stop batch opens.
        Tlocate_form form(owner);
        form.show_unit(*unit);
        form.ShowModal();
    }
    // The unit stops whatever the dialog's end was; what the stop answers does not matter.
    locate(0);
}
