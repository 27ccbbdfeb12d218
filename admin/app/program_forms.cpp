/*
 * Builds the program's list of forms, each entry pairing a factory with a flag that says whether
 * the form lives for the whole run. Entries flagged false make a new form owned by Application on
 * every call, which the caller may delete. Entries flagged true return a form that already exists:
 * one found among Application's components by name, the global main_form, or mail_login_form().
 * Deleting those would end forms the program still uses. Lambdas that need the device list capture
 * the pointer by value, so the list must outlive every call of the factories.
 */
#include "program_forms.h"

#include <add_target.h>
#include <batch_dialogs.h>
#include <cfg_form.h>
#include <comport_form.h>
#include <device_ops.h>
#include <ip_report.h>
#include <main_form.h>
#include <mon_box.h>
#include <mon_form.h>
#include <opmode_form.h>
#include <port_form.h>
#include <search.h>
#include <select_file.h>
#include <small_editors.h>

#include <ui.h>

std::vector<DumpedForm> program_forms(TDsList* list)
{
    // The order of the entries is the order the text dump writes the form sections in, and a test
    // checks the sections in exactly this order, so a new form goes where its section should
    // appear.
    return {
        {[list] { return static_cast<TForm*>(new Tm_addds_form(Application, list)); }, false},
        {[list] { return static_cast<TForm*>(new Tenum_form(Application, list)); }, false},
        {[] { return static_cast<TForm*>(new Taddip_form(Application)); }, false},
        {[] { return static_cast<TForm*>(new Tlocate_form(Application)); }, false},
        {[list] { return static_cast<TForm*>(new Tm_status_form(Application, list)); }, false},
        {[] { return static_cast<TForm*>(new Tm_mon_form(Application)); }, false},
        {[list] { return static_cast<TForm*>(new Tm_load_stat(Application, list, 1)); }, false},
        {[list] { return static_cast<TForm*>(new Tm_cfg_form(Application, list)); }, false},
        {[] { return static_cast<TForm*>(new Tm_pass_form(Application)); }, false},
        {[] { return static_cast<TForm*>(new Tm_port_form(Application)); }, false},
        {[] { return static_cast<TForm*>(new Tm_opmode_form(Application)); }, false},
        {[list] { return static_cast<TForm*>(new Tm_comport_form(Application, list)); }, false},
        {[] { return static_cast<TForm*>(new Tm_portalert_form(Application)); }, false},
        {[] { return static_cast<TForm*>(new Taskfirmfile_form(Application)); }, false},
        {[] { return static_cast<TForm*>(new Tm_iploc_form(Application, 4002)); }, false},
        {[] { return static_cast<TForm*>(new Tm_ipfilterform(Application)); }, false},
        {[] { return static_cast<TForm*>(FindOwned<Tm_mon_box>(Application, "m_mon_box")); }, true},
        {[] { return static_cast<TForm*>(FindOwned<TAboutBox>(Application, "AboutBox")); }, true},
        {[] { return static_cast<TForm*>(main_form); }, true},
        {[] { return static_cast<TForm*>(mail_login_form()); }, true},
    };
}
