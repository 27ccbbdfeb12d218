#pragma once
// The small editors: the password prompt, the mail server login, one accessible-IP rule,
// one PPP user and the Assign IP grid. None of them talks to a unit.

#include <ds_list.h>

#include <ui.h>

#include <cstdint>
#include <string>

// "Password": the text of `m_pass` after OK.
class Tm_pass_form : public TForm {
public:
    explicit Tm_pass_form(TComponent* owner);
    const char* ClassName() const override { return "Tm_pass_form"; }
    void FormShow();
    TGroupBox* m_grp;
    TEdit* m_pass;
    TButton *m_okbtn, *m_cancelbtn;
};

// "Mail Server Authentication Setup": writes the mail login into the record it is given.
// The real password is never shown: the edit shows a placeholder, and OK keeps the stored
// password unless another text was typed.
class Tm_mailpass_form : public TForm {
public:
    explicit Tm_mailpass_form(TComponent* owner);
    const char* ClassName() const override { return "Tm_mailpass_form"; }
    void FormShow();
    void m_okbtnClick();
    _DSONEINFO* edit_record = nullptr;
    int32_t placeholder_index = 0;
    // After OK: a new password was typed (and written into the record).
    bool password_typed = false;
    TEdit *m_user, *m_pass;
    TButton *m_okbtn, *m_cancelbtn;
};
// "not changed 1" and "not changed 2".
extern const char* const mail_password_placeholders[2];

// "Acessible IP Settings": one rule; the caller fills the edits and `m_rule`.
class Tm_ipfilterform : public TForm {
public:
    explicit Tm_ipfilterform(TComponent* owner);
    const char* ClassName() const override { return "Tm_ipfilterform"; }
    void BitBtn1Click();
    TLabel* m_rule;
    TEdit *m_ip, *m_netmask;
    TButton *BitBtn1, *m_cancelbtn;
};

// "PPP User Table": one user; the caller fills and reads the edits.
class Tm_authtbl_form : public TForm {
public:
    explicit Tm_authtbl_form(TComponent* owner);
    const char* ClassName() const override { return "Tm_authtbl_form"; }
    TGroupBox* m_authtbl_gb;
    TEdit *m_authtbl_name, *m_authtbl_pass;
    TButton *m_okbtn, *m_cancelbtn;
};

// The permanent mail login and PPP user dialogs (created at start, hidden after use);
// made on first use where the program has not made them.
Tm_mailpass_form* mail_login_form();
Tm_authtbl_form* ppp_user_form();

// "Assign IP": one row per unit selected in the Configuration view; column 2 holds the new
// addresses after OK.
class Tm_assign_ip : public TForm {
public:
    Tm_assign_ip(TComponent* owner, TDsList* list, TListView* view);
    const char* ClassName() const override { return "Tm_assign_ip"; }
    void FormShow();
    void m_assign_goClick();
    void m_okbtnClick();
    void m_apply_allClick();
    TGroupBox* m_grp;
    TStringGrid* m_ip_mac;
    TButton *m_assign_go, *m_apply_all, *m_okbtn, *m_cancelbtn;

private:
    TDsList* list_;
    TListView* view_;
};
