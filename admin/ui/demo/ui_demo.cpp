// A demonstration form built with the class layer, laid out like the
// administrator's main window: menu, cool bar with a tool bar, a function tree,
// a list view with columns, check boxes and coloured rows, a log page control
// and a status bar. Used for screenshots of the layer.
#include "ui.h"

namespace {

class TDemoForm : public TForm {
public:
  // Every control below is created with the form as owner, so deleting the form deletes them.
  // SetParent only decides where each control is shown.
  TDemoForm() : TForm(Application) {
    Name = "demo_form";
    SetCaption("Tavrex Administrator");
    SetBounds(0, 0, 697, 557);
    Position = poScreenCenter;

    // Five stock icons give image indices 0 to 4, which the tool buttons and the tree nodes use.
    images_ = new TImageList(this);
    for (LPCSTR id : {IDI_APPLICATION, IDI_INFORMATION, IDI_WARNING, IDI_ERROR, IDI_QUESTION})
      images_->AddIcon(LoadIconA(nullptr, id));

    BuildMenu();

    auto* cool = new TCoolBar(this);
    cool->SetParent(this);
    auto* bar = new TToolBar(this);
    // Images, captions and button sizes are set before SetParent, because the tool bar reads them
    // only when it gets a parent.
    bar->Images = images_;
    bar->ShowCaptions = true;
    bar->ButtonWidth = 54;
    bar->ButtonHeight = 36;
    bar->SetHeight(40);
    bar->SetParent(cool);
    // An empty caption marks a separator.
    const char* buttons[] = {"Exit", "", "Search", "Locate", "Configure", "Web"};
    int image = 0;
    for (const char* caption : buttons) {
      auto* b = new TToolButton(this);
      if (!*caption) {
        b->SetStyle(tbsSeparator);
      } else {
        b->SetCaption(caption);
        // The counter advances only for captioned buttons, so Exit, Search, Locate, Configure and
        // Web get images 0, 1, 2, 3 and 4. The modulo would wrap a sixth captioned button back to
        // image 0.
        b->SetImageIndex(image++ % images_->Count());
      }
      // The buttons are owned by the form but parented to the bar, which is what puts them on the
      // tool bar.
      b->SetParent(bar);
    }

    auto* status = new TStatusBar(this);
    status->SetParent(this);
    status->AddPanel(200)->SetText("Now: 2026/12/17 01:15:00");
    status->AddPanel(200)->SetText("Started");
    status->AddPanel(50)->SetText("0:05");

    auto* log_pages = new TPageControl(this);
    log_pages->SetHeight(140);
    log_pages->SetAlign(alBottom);
    log_pages->SetParent(this);
    // Created right after the log pages with the same bottom alignment; dragging it resizes the
    // control aligned next to it on that side.
    auto* split_h = new TSplitter(this);
    split_h->SetAlign(alBottom);
    split_h->SetParent(this);
    auto* msg_tab = new TTabSheet(this);
    msg_tab->SetCaption("Message-Log  - 2");
    msg_tab->SetParent(log_pages);
    auto* mon_tab = new TTabSheet(this);
    mon_tab->SetCaption("Monitor-Log-0");
    mon_tab->SetParent(log_pages);
    auto* grid_tab = new TTabSheet(this);
    grid_tab->SetCaption("Assign IP");
    grid_tab->SetParent(log_pages);
    auto* msg_view = new TListView(this);
    msg_view->SetParent(msg_tab);
    msg_view->SetAlign(alClient);
    const char* msg_cols[] = {"No", "Time", "Description"};
    const int msg_widths[] = {70, 140, 350};
    for (int i = 0; i < 3; ++i) {
      TListColumn* c = msg_view->Columns()->Add();
      c->SetCaption(msg_cols[i]);
      c->SetWidth(msg_widths[i]);
    }
    const char* messages[] = {"Searching QL-SD-2E-xSER.", "Found 3 Tavrex(s)."};
    for (int i = 0; i < 2; ++i) {
      TListItem* it = msg_view->Items()->Add();
      it->SetCaption(IntToStr(i + 1));
      // Sub items fill the columns after the caption, so the time falls under "Time" and the
      // message under "Description".
      it->SubItems()->Add("2026/12/17 01:1" + IntToStr(i) + ":00");
      it->SubItems()->Add(messages[i]);
    }
    // Adds the Grouping tab to the same page control and sets groups_tab_, which the end of the
    // constructor may activate.
    BuildGroupingPage(log_pages);
    auto* grid = new TStringGrid(this);
    grid->SetParent(grid_tab);
    grid->SetAlign(alClient);
    grid->SetColCount(3);
    grid->SetRowCount(3);
    // With three columns and two of them fixed, only column 2, the IP addresses, is not fixed.
    grid->FixedCols = 2;
    grid->Editing = true;
    grid->SetColWidths(0, 40);
    grid->SetColWidths(1, 110);
    grid->SetColWidths(2, 100);
    const char* head[] = {"No", "MAC Address", "IP Address"};
    for (int c = 0; c < 3; ++c) grid->SetCells(c, 0, head[c]);
    for (int r = 1; r < 3; ++r) {
      grid->SetCells(0, r, IntToStr(r));
      grid->SetCells(1, r, "00:90:E8:00:00:0" + IntToStr(r));
      // Rows 1 and 2 get host parts 254 and 255 (253 + r).
      grid->SetCells(2, r, "192.168.127." + IntToStr(253 + r));
    }

    auto* left = new TPanel(this);
    left->SetWidth(160);
    left->SetAlign(alLeft);
    left->SetBevelOuter(bvNone);
    left->SetParent(this);
    auto* caption_bar = new TPanel(this);
    caption_bar->SetCaption("Function");
    caption_bar->SetHeight(20);
    caption_bar->SetAlign(alTop);
    caption_bar->SetParent(left);
    auto* tree = new TTreeView(this);
    tree->Images = images_;
    tree->SetParent(left);
    tree->SetAlign(alClient);
    // The root uses image 0 and each of its five children uses image 1, in both the normal and the
    // selected state.
    TTreeNode* root = tree->Items()->AddChild(nullptr, "Ombri");
    root->SetImageIndex(0);
    root->SetSelectedIndex(0);
    for (const char* f : {"Configuration", "Monitor", "Port Monitor", "COM Mapping", "IP Address Report"}) {
      TTreeNode* n = tree->Items()->AddChild(root, f);
      n->SetImageIndex(1);
      n->SetSelectedIndex(1);
    }
    root->Expand(true);
    // Child 2 is "Port Monitor", the same function that the menu checks and the title panel names.
    root->Item(2)->SetSelected(true);
    auto* split_v = new TSplitter(this);
    split_v->SetAlign(alLeft);
    split_v->SetParent(this);

    auto* views = new TPanel(this);
    views->SetAlign(alClient);
    views->SetBevelOuter(bvNone);
    views->SetParent(this);
    auto* title = new TPanel(this);
    title->SetCaption("Port Monitor - Running - 4 Tavrex(s)");
    title->Alignment = taLeftJustify;
    title->SetHeight(20);
    title->SetAlign(alTop);
    title->SetParent(views);
    auto* view = new TListView(this);
    view->Name = "m_monp_view";
    view->SetMultiSelect(true);
    view->GridLines = true;
    view->SetCheckboxes(true);
    view->SetParent(views);
    view->SetAlign(alClient);
    const char* cols[] = {"No", "Model", "IP Address", "Port", "Conn Status"};
    const int widths[] = {70, 100, 100, 50, 100};
    for (int i = 0; i < 5; ++i) {
      TListColumn* c = view->Columns()->Add();
      c->SetCaption(cols[i]);
      c->SetWidth(widths[i]);
      // Every column gets Tag 2 here; column 2 is then changed to Tag 1 and given the sort arrow.
      c->Tag = 2;
    }
    view->Columns()->Items(2)->Tag = 1;
    view->Columns()->Items(2)->SetSortArrow(1);
    const char* states[] = {"Off-line", "Listen", "Open", "Off-line"};
    for (int i = 0; i < 4; ++i) {
      TListItem* it = view->Items()->Add();
      it->SetCaption(IntToStr(i + 1));
      it->SubItems()->Add("QL-SD-2E-4SER");
      it->SubItems()->Add("10.77.1." + IntToStr(i + 1));
      // The port column alternates 1, 2, 1, 2.
      it->SubItems()->Add(IntToStr(i % 2 + 1));
      it->SubItems()->Add(states[i]);
      it->SetChecked(i != 0);
      // Data holds the row index as a pointer-sized integer, which the draw handler casts back to
      // tell the rows apart.
      it->Data = reinterpret_cast<void*>(static_cast<intptr_t>(i));
    }
    // Row 1 unchecked: grey; alive rows black; lost rows bold red.
    view->OnCustomDrawItem = [view](TObject*, TListItem* item, TCustomDrawState, bool&) {
      // i == 3 is the fourth row, which is Off-line and checked, so it is drawn bold red. The
      // first row is also Off-line but unchecked, so it stays grey.
      intptr_t i = reinterpret_cast<intptr_t>(item->Data);
      TFont* f = view->Canvas()->Font();
      if (!item->Checked()) f->SetColor(clGray);
      else if (i == 3) {
        f->SetColor(clRed);
        f->SetStyle(fsBold);
      } else f->SetColor(clBlack);
    };
    view->Items()->Item(2)->SetSelected(true);
    // A command line containing "grid" or "groups" opens that page first. With both present, the
    // later check wins and Grouping is shown.
    if (std::string(GetCommandLineA()).find("grid") != std::string::npos) log_pages->SetActivePage(grid_tab);
    if (std::string(GetCommandLineA()).find("groups") != std::string::npos) log_pages->SetActivePage(groups_tab_);
  }

private:
  // A coloured group as the settings dialogs have them: date and time pickers and a
  // list whose cells carry check boxes drawn by the form.
  void BuildGroupingPage(TPageControl* pages) {
    groups_tab_ = new TTabSheet(this);
    groups_tab_->SetCaption("Grouping");
    groups_tab_->SetParent(pages);
    const TColor tint = RGB(220, 235, 250);
    auto* group = new TGroupBox(this);
    group->SetCaption("Time");
    group->SetColor(tint);
    group->SetBounds(4, 2, 200, 104);
    group->SetParent(groups_tab_);
    auto* date = new TDateTimePicker(this);
    date->SetColor(tint);
    date->SetBounds(10, 22, 180, 22);
    date->SetParent(group);
    auto* time = new TDateTimePicker(this);
    // Kind is set before SetParent, because the picker takes it only when it gets a parent.
    time->Kind = dtkTime;
    time->SetColor(tint);
    time->SetBounds(10, 52, 180, 22);
    time->SetParent(group);
    auto* joined = new TListView(this);
    joined->GridLines = true;
    joined->SetColor(tint);
    joined->SetBounds(210, 2, 300, 104);
    joined->SetParent(groups_tab_);
    const char* cols[] = {"IP Address", "Port", "Read", "Write", "Signal Status"};
    const int widths[] = {90, 35, 45, 45, 80};
    for (int i = 0; i < 5; ++i) {
      TListColumn* c = joined->Columns()->Add();
      c->SetCaption(cols[i]);
      c->SetWidth(widths[i]);
    }
    for (int i = 0; i < 3; ++i) {
      TListItem* it = joined->Items()->Add();
      it->SetCaption("10.77.1." + IntToStr(i + 1));
      it->SubItems()->Add(IntToStr(i + 1));
      // Data is a role mask with one bit per check column. 7 (binary 111) checks Read, Write and
      // Signal Status in the first row, and 3 (binary 011) checks only Read and Write in the other
      // two.
      it->Data = reinterpret_cast<void*>(static_cast<intptr_t>(i == 0 ? 7 : 3));
    }
    joined->OnCustomDrawSubItem = [joined](TObject*, TListItem* item, int column, TCustomDrawState, bool& def) {
      // Columns 0 and 1, the address and the port, are left to the list's normal text drawing.
      if (column < 2) return;
      const intptr_t roles = reinterpret_cast<intptr_t>(item->Data);
      RECT cell = item->SubItemRect(column);
      HBRUSH back = CreateSolidBrush(ColorToRGB(joined->Color()));
      // The brush is created and deleted for each cell, and painting the cell in the list's colour
      // puts the box on the tinted background.
      FillRect(joined->Canvas()->Handle(), &cell, back);
      DeleteObject(back);
      // The box is 12 by 12 and centred in the cell: for a cell from 200 to 250, x is 225 - 6 =
      // 219.
      const int x = (cell.left + cell.right) / 2 - 6, y = (cell.top + cell.bottom) / 2 - 6;
      RECT box{x, y, x + 12, y + 12};
      // Column 2 tests bit 0 of the mask, column 3 bit 1 and column 4 bit 2.
      UINT state = DFCS_BUTTONCHECK | DFCS_FLAT | ((roles >> (column - 2)) & 1 ? DFCS_CHECKED : 0);
      DrawFrameControl(joined->Canvas()->Handle(), &box, DFC_BUTTON, state);
      // def is cleared once the cell has been painted by hand here.
      def = false;
    };
  }

  TTabSheet* groups_tab_ = nullptr;

  void BuildMenu() {
    auto* menu = new TMainMenu(this);
    // Creates an item owned by the form and adds it under parent, or as a top-level menu entry
    // when parent is null.
    auto add = [&](TMenuItem* parent, const char* caption) {
      auto* m = new TMenuItem(this);
      m->SetCaption(caption);
      if (parent) parent->Add(m);
      else menu->Add(m);
      return m;
    };
    TMenuItem* file = add(nullptr, "&File");
    add(file, "E&xit")->OnClick = [this](TObject*) { Close(); };
    TMenuItem* func = add(nullptr, "F&unction");
    for (const char* f : {"Configuration", "Monitor", "Port Monitor", "COM Mapping", "IP Address Report"}) {
      TMenuItem* m = add(func, f);
      m->RadioItem = true;
      // Each handler captures its own item and checks only that item.
      m->OnClick = [m](TObject*) { m->SetChecked(true); };
    }
    // Item 2 is Port Monitor, which matches the tree node selected in the constructor.
    func->Items(2)->SetChecked(true);
    TMenuItem* view = add(nullptr, "&View");
    add(view, "Function Panel")->SetChecked(true);
    add(view, "Log Panel")->SetChecked(true);
    add(nullptr, "&Help");
    // The menu is attached only after all of its items exist.
    SetMenu(menu);
  }
  TImageList* images_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  Application->Title = "Tavrex Administrator";
  auto* form = new TDemoForm;
  Application->MainForm = form;
  // Run returns when the message loop ends, and the exit code is always 0.
  Application->Run();
  return 0;
}
