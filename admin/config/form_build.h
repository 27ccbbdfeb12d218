#pragma once
// Building the configuration dialogs in code: a control with its name, place and caption
// in one call.

#include <text_store.h>
#include <ui.h>

#include <string>

// The error box of a refused input: the text of an "Error Message" id.
inline void refuse(int error_id) { MessageDlg(get_error_text(error_id), mtError, mbOK); }

template <class T>
T* place(TComponent* owner, TWinControl* parent, const std::string& name, int left, int top, int width, int height,
         const std::string& caption = std::string())
{
    T* c = new T(owner);
    c->Name = name;
    if (!caption.empty()) c->SetCaption(caption);
    c->SetBounds(left, top, width, height);
    c->SetParent(parent);
    return c;
}

// An edit that takes at most `max_length` characters.
inline TEdit* place_edit(TComponent* owner, TWinControl* parent, const std::string& name, int left, int top,
                         int width, int max_length, char password_char = 0)
{
    TEdit* e = place<TEdit>(owner, parent, name, left, top, width, 21);
    e->SetMaxLength(max_length);
    if (password_char) e->SetPasswordChar(password_char);
    return e;
}

// A drop-down list (no typing).
inline TComboBox* place_list(TComponent* owner, TWinControl* parent, const std::string& name, int left, int top,
                             int width)
{
    TComboBox* c = new TComboBox(owner);
    c->Name = name;
    c->Style = csDropDownList;
    c->DropDownCount = 12;
    c->SetBounds(left, top, width, 21);
    c->SetParent(parent);
    return c;
}

// A report list with grid lines and whole-row selection.
inline TListView* place_view(TComponent* owner, TWinControl* parent, const std::string& name, int left, int top,
                             int width, int height, bool multi_select)
{
    TListView* v = new TListView(owner);
    v->Name = name;
    v->GridLines = true;
    v->SetMultiSelect(multi_select);
    v->SetBounds(left, top, width, height);
    v->SetParent(parent);
    return v;
}

// The OK and Cancel buttons of a dialog, side by side from `left`.
inline void place_ok_cancel(TForm* form, TButton*& ok, TButton*& cancel, const std::string& ok_name,
                            const std::string& cancel_name, int left, int top)
{
    TBitBtn* o = place<TBitBtn>(form, form, ok_name, left, top, 75, 25);
    o->SetKind(bkOK);
    TBitBtn* c = place<TBitBtn>(form, form, cancel_name, left + 85, top, 75, 25);
    c->SetKind(bkCancel);
    ok = o;
    cancel = c;
}

