// Tool bar and tool buttons, cool bar, status bar, progress bar, splitter, date and
// time picker, image list.
#pragma once

#include "window.h"

class TMenuItem;

class TImageList : public TComponent {
public:
  explicit TImageList(TComponent* AOwner);
  ~TImageList() override;
  const char* ClassName() const override { return "TImageList"; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Sets the image size; clears the list.
  void SetSize(int w, int h);
  int Count() const;
  int AddIcon(HICON icon);
  // Adds a bitmap drawn with `mask_color` as the transparent colour.
  int AddMasked(HBITMAP bmp, TColor mask_color);
  void Draw(HDC dc, int x, int y, int index) const;
  HIMAGELIST Handle();

private:
  HIMAGELIST handle_ = nullptr;
  int width_ = 16, height_ = 16;
};

enum TToolButtonStyle { tbsButton, tbsCheck, tbsDropDown, tbsSeparator };

class TToolBar;

// A button of a tool bar. With MenuItem set, a click opens that item's submenu
// under the button.
class TToolButton : public TControl {
public:
  explicit TToolButton(TComponent* AOwner);
  const char* ClassName() const override { return "TToolButton"; }
  TToolBar* ToolBar() const;
  int ImageIndex() const { return image_index_; }
  void SetImageIndex(int i);
  TToolButtonStyle Style() const { return style_; }
  void SetStyle(TToolButtonStyle s);
  bool Down() const { return down_; }
  void SetDown(bool d);
  TMenuItem* MenuItem = nullptr;
  UINT Command() const { return command_; }
  void Click() override;
  void ActionChanged() override;

protected:
  void CaptionChanged() override;
  void HintChanged() override {}
  void VisibleChanged() override;
  void EnabledChanged() override;

private:
  void Changed();
  int image_index_ = -1;
  TToolButtonStyle style_ = tbsButton;
  bool down_ = false;
  UINT command_;
};

class TToolBar : public TWinControl {
public:
  explicit TToolBar(TComponent* AOwner);
  const char* ClassName() const override { return "TToolBar"; }
  TImageList* Images = nullptr;  // set before the bar gets a parent
  bool ShowCaptions = false;     // likewise
  bool Flat = true;              // likewise
  // The size of each button; with ShowCaptions a caption that needs more room widens
  // its own button, so no caption is cut.
  int ButtonWidth = 23, ButtonHeight = 22;
  // Each button as wide as its caption, text beside the image (a menu-like bar); set
  // before the bar gets a parent.
  bool AutoSize = false;
  int ButtonCount() const { return static_cast<int>(buttons_.size()); }
  TToolButton* Buttons(int i) const { return buttons_.at(static_cast<size_t>(i)); }
  void InsertControl(TControl* c) override;
  void RemoveControl(TControl* c) override;
  // Internal: rebuilds the native buttons from the button objects.
  void UpdateButtons();
  // The width a button's caption needs (0 without a window or captions).
  int CaptionWidth(const std::string& caption) const;

protected:
  void CreateParams(Params& p) override;
  void HandleCreated() override;
  bool CNCommand(WPARAM w, LPARAM l) override;
  bool CNNotify(NMHDR* n, LRESULT& result) override;

private:
  std::vector<TToolButton*> buttons_;
};

// A strip at the top of a form holding bands (its children) one under the other;
// it takes the height of its visible bands.
class TCoolBar : public TWinControl {
public:
  explicit TCoolBar(TComponent* AOwner);
  const char* ClassName() const override { return "TCoolBar"; }
  void InsertControl(TControl* c) override;
  // Stacks the bands and fits the bar's height to them.
  void ArrangeBands();

protected:
  LRESULT WndProc(UINT msg, WPARAM w, LPARAM l) override;
};

class TStatusBar;

class TStatusPanel {
public:
  const std::string& Text() const { return text_; }
  void SetText(const std::string& s);
  int Width() const { return width_; }
  void SetWidth(int w);

private:
  friend class TStatusBar;
  TStatusBar* bar_ = nullptr;
  std::string text_;
  int width_ = 50;
};

class TStatusBar : public TWinControl {
public:
  explicit TStatusBar(TComponent* AOwner);
  ~TStatusBar() override;
  const char* ClassName() const override { return "TStatusBar"; }
  TStatusPanel* AddPanel(int width);
  int PanelCount() const { return static_cast<int>(panels_.size()); }
  TStatusPanel* Panels(int i) const { return panels_.at(static_cast<size_t>(i)); }
  // Internal: re-sends the parts and texts.
  void UpdatePanels();

protected:
  void CreateParams(Params& p) override;
  void HandleCreated() override;

private:
  std::vector<TStatusPanel*> panels_;
};

class TProgressBar : public TWinControl {
public:
  explicit TProgressBar(TComponent* AOwner);
  const char* ClassName() const override { return "TProgressBar"; }
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetRange(int min, int max);
  int Position() const { return position_; }
  void SetPosition(int p);

protected:
  void CreateParams(Params& p) override;
  void HandleCreated() override;

private:
  int min_ = 0, max_ = 100, position_ = 0;
};

// Dragging the splitter resizes the control aligned next to it on the same side.
class TSplitter : public TWinControl {
public:
  explicit TSplitter(TComponent* AOwner);
  const char* ClassName() const override { return "TSplitter"; }
  int MinSize = 30;

protected:
  LRESULT WndProc(UINT msg, WPARAM w, LPARAM l) override;

private:
  TControl* Neighbour() const;
  bool dragging_ = false;
  POINT start_{};
  int start_size_ = 0;
};

enum TDateTimeKind { dtkDate, dtkTime };

class TDateTimePicker : public TWinControl {
public:
  explicit TDateTimePicker(TComponent* AOwner);
  const char* ClassName() const override { return "TDateTimePicker"; }
  TDateTimeKind Kind = dtkDate;  // set before the picker gets a parent
  SYSTEMTIME DateTime() const;
  void SetDateTime(const SYSTEMTIME& t);
  TNotifyEvent OnChange;

protected:
  void CreateParams(Params& p) override;
  void HandleCreated() override;
  bool CNNotify(NMHDR* n, LRESULT& result) override;
  LRESULT WndProc(UINT msg, WPARAM w, LPARAM l) override;

private:
  SYSTEMTIME value_{};
};
