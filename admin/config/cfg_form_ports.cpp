// The Configuration dialog's port pages and side actions: the per-port sub-dialogs with
// the copy of their result to the other selected ports, the accessible-IP rule editor, the
// mail login with its one account read, and the audio file upload.
#include <winsock2.h>

#include "cfg_form.h"

#include "cfg_logic.h"
#include "opmode_form.h"
#include "opmode_logic.h"
#include "port_form.h"
#include "small_editors.h"

#include <batch_dialogs.h>
#include <shared_helpers.h>
#include <text_store.h>

#include <shlwapi.h>

#include <cstring>

namespace {

constexpr uint32_t kAudioSizeLimit = 511000;

uint64_t file_size_of(const std::string& name, bool& exists)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    exists = GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data) != 0;
    if (!exists) return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A path shortened with an ellipsis to fit `pixels` in the label's font.
std::string compact_path(TLabel* label, const std::string& path, int pixels)
{
    char buffer[MAX_PATH + 4] = {};
    std::strncpy(buffer, path.c_str(), MAX_PATH);
    HDC dc = GetDC(label->HandleAllocated() ? label->Handle() : nullptr);
    HGDIOBJ old = SelectObject(dc, label->Font()->Handle());
    PathCompactPathA(dc, buffer, UINT(pixels));
    SelectObject(dc, old);
    ReleaseDC(label->HandleAllocated() ? label->Handle() : nullptr, dc);
    return buffer;
}

}  // namespace

std::vector<int> Tm_cfg_form::selected_rows(TListView* view) const
{
    std::vector<int> rows;
    for (int i = 0; i < view->Items()->Count(); ++i)
        if (view->Items()->Item(i)->Selected()) rows.push_back(i);
    return rows;
}

void Tm_cfg_form::m_port_setClick()
{
    const std::vector<int> rows = selected_rows(m_serlist);
    if (rows.empty() || !edit_record) return;
    const int p = rows.front();
    Tm_port_form form(this);
    form.edit_record = edit_record;
    form.port_index = p;
    form.select_count = int(rows.size());
    form.read_only = m_chg_serial->Checked() ? 0 : 1;
    if (form.ShowModal() != mrOk) return;
    const bool with_interface = (unit_bits_of(*edit_record).features & 0x4) == 0;
    const bool with_alias = form.m_apply_all->Checked();
    for (int q : rows) copy_serial_port(edit_record->cfg, p, q, with_interface, with_alias);
    fill_serial_list();
}

void Tm_cfg_form::m_opmode_setClick()
{
    const std::vector<int> rows = selected_rows(m_opmode_list);
    if (rows.empty() || !edit_record) return;
    const int p = rows.front();
    {
        Tm_opmode_form form(this);
        form.edit_record = edit_record;
        form.port_index = p;
        form.select_count = int(rows.size());
        form.read_only = m_chg_opmode->Checked() ? 0 : 1;
        form.selected_ports = rows;
        if (form.ShowModal() != mrOk) return;
        // The copy now holds the operator's table, whichever dialog opens it later.
        if (form.users_edited()) secrets.ppp_users_edited = true;
    }
    for (int q : rows) copy_opmode_port(edit_record->cfg, p, q);
    fill_opmode_list();
}

void Tm_cfg_form::m_palert_setClick()
{
    const std::vector<int> rows = selected_rows(m_palert_list);
    if (rows.empty() || !edit_record) return;
    const int p = rows.front();
    {
        Tm_portalert_form form(this);
        form.edit_record = edit_record;
        form.port_index = p;
        form.select_count = int(rows.size());
        if (unit_bits_of(*edit_record).firmware_flags & FW_NO_AUDIO)
            for (TControl* c : {static_cast<TControl*>(form.Label1), static_cast<TControl*>(form.m_dout1),
                                static_cast<TControl*>(form.m_dout2)})
                c->SetVisible(false);
        if (form.ShowModal() != mrOk) return;
    }
    for (int q : rows) copy_port_alert(edit_record->cfg, p, q);
    fill_port_alert_list();
}

void Tm_cfg_form::m_ipfilter_setClick()
{
    TListItem* row = m_ipfilter_list->Selected();
    if (!row || !edit_record) return;
    const int n = row->Index() + 1;
    if (n < 1 || n > 16) return;
    IPFILTERENTRY& rule = edit_record->cfg.ip_filter[n - 1];
    Tm_ipfilterform form(this);
    const RuleTexts shown = ipfilter_rule_texts(rule);
    form.m_ip->SetText(shown.address);
    form.m_netmask->SetText(shown.netmask);
    form.m_rule->SetCaption(get_tag_text(81) + " " + std::to_string(n));
    if (form.ShowModal() != mrOk) return;
    const uint32_t ip = parse_ip(form.m_ip->Text(), true);
    const std::string mask_text = form.m_netmask->Text();
    uint32_t netmask = mask_text.empty() ? 0 : parse_ip(mask_text, false);
    // An empty netmask makes the rule a single host.
    if (ip != 0xFFFFFFFFu && netmask == 0) netmask = 0xFFFFFFFFu;
    if (ip == 0xFFFFFFFFu && netmask != 0) netmask = 0;
    rule.ip = ip;
    rule.netmask = netmask;
    // The row's texts only: its check mark, and every other row's, may hold a tick that
    // OK has not stored yet.
    const RuleTexts texts = ipfilter_rule_texts(rule);
    row->SubItems()->SetStrings(0, texts.address);
    row->SubItems()->SetStrings(1, texts.netmask);
}

void Tm_cfg_form::m_mailpass_setClick()
{
    if (!edit_record) return;
    if (cfg_mode == CFG_MODE_IMPORT) mail_account_loaded = 1;
    if (!mail_account_loaded && list_ && device()) {
        Tm_load_stat batch(this, list_, 1);
        batch.add_device_group(device_index);
        for (uint32_t code : {CMD_Login, CMD_RetriveMailAcount, CMD_Logout})
            batch.add_job(device_index, code, 0, 0, true);
        // Only an account that was read counts as loaded: a failed read leaves the copy's
        // account alone, and the next "Setup" reads again. An account typed after a failed
        // read is the operator's, meant for every unit: a read that works later must not
        // put this unit's account in its place.
        if (batch.ShowModal() == BATCH_OK) {
            mail_account_loaded = 1;
            if (secrets.mail_account != SecretSource::typed && secrets.mail_account != SecretSource::file) {
                _DSONEINFO* unit = device();
                unit->lock.Enter();
                std::memcpy(edit_record->cfg.mail_user, unit->cfg.mail_user, sizeof edit_record->cfg.mail_user);
                std::memcpy(edit_record->cfg.mail_password, unit->cfg.mail_password,
                            sizeof edit_record->cfg.mail_password);
                unit->lock.Leave();
                secrets.mail_account = SecretSource::read;
                secrets.mail_account_unit = device_index;
            }
        }
    }
    Tm_mailpass_form* form = mail_login_form();
    form->edit_record = edit_record;
    if (form->ShowModal() == mrOk && form->password_typed) secrets.mail_account = SecretSource::typed;
    form->edit_record = nullptr;
}

void Tm_cfg_form::m_audio_browseClick()
{
    TOpenDialog dialog(this);
    dialog.Title = "Select wav file";
    dialog.Filter = "Wav file (*.wav)|*.wav";
    dialog.DefaultExt = "*.wav";
    dialog.InitialDir = ".";
    if (dialog.Execute()) chosen_audio_file = dialog.FileName;

    m_upload->SetEnabled(false);
    m_audio_error->SetVisible(false);
    m_audio_size->Font()->SetColor(clWindowText);
    m_audio_file->SetCaption(compact_path(m_audio_file, chosen_audio_file, 241));
    if (chosen_audio_file.empty()) {
        m_audio_size->SetCaption("0 bytes");
        return;
    }
    bool exists = false;
    const uint64_t size = file_size_of(chosen_audio_file, exists);
    m_audio_size->SetCaption(std::to_string(size) + " bytes");
    if (size >= kAudioSizeLimit) {
        m_audio_error->SetVisible(true);
        m_audio_size->SetCaption(get_error_text(250));
        m_audio_size->Font()->SetColor(clRed);
    } else if (size > 0) {
        m_upload->SetEnabled(true);
    }
    const size_t slash = chosen_audio_file.find_last_of('\\');
    const std::string base = slash == std::string::npos ? chosen_audio_file : chosen_audio_file.substr(slash + 1);
    if (base.size() >= 40) {
        m_upload->SetEnabled(false);
        MessageDlg(get_error_text(251), mtError, mbOK);
    }
}

void Tm_cfg_form::m_uploadClick()
{
    _DSONEINFO* unit = device();
    if (!unit || !list_) return;
    // The dialog's own unit, not whichever row has the focus in the main window.
    int position = -1;
    for (size_t i = 0; i < list_->device_list.size(); ++i)
        if (list_->device_list[i] == device_index) position = int(i);
    {
        Tm_status_form status(this, list_);
        _CMDOBJ* jobs[4] = {
            list_->PostCommand(device_index, CMD_Login, 0, 0, false),
            list_->PostCommand(device_index, CMD_UpgradeFile_Ex, 0, 0, false, &chosen_audio_file),
            list_->PostCommand(device_index, CMD_Logout, 0, 0, false),
            list_->PostCommand(device_index, CMD_GetAudioInfo, 0, 0, false),
        };
        status.add_device_row(position, jobs, 4);
        status.ShowModal();
    }
    unit->lock.Enter();
    const AUDIOINFO audio = unit->cfg.audio_info;
    unit->lock.Leave();
    m_file_name->SetCaption(field_text(audio.data));
}
