#pragma once

#include <windows.h>

#include <functional>

namespace xhs {

// The edit box 编辑框1: a multi-line edit control that shows a grey sample share text
// until the first input replaces all of it.
class ShareEditBox {
 public:
  static constexpr COLORREF kSampleColour = RGB(192, 192, 192);
  static constexpr COLORREF kTextColour = RGB(0, 0, 0);

  ShareEditBox();
  ~ShareEditBox();
  ShareEditBox(const ShareEditBox&) = delete;
  ShareEditBox& operator=(const ShareEditBox&) = delete;

  // Creates the control in parent, holding sample. clicked runs on a left-button press,
  // before the box takes it.
  void Create(HWND parent, int id, const wchar_t* sample, std::function<void()> clicked);

  // What the box's menu item 打开下载文件夹 runs.
  void OnOpenFolder(std::function<void()> openFolder) { openFolder_ = std::move(openFolder); }
  // The box's right-click menu as it stands now: the edit control's own items, enabled as
  // it enables them (by selection, clipboard and undo), then 打开下载文件夹. The edit
  // control's built-in menu takes no item, so the box shows this one instead. The caller
  // destroys it.
  HMENU ContextMenu() const;

  HWND Handle() const { return box_; }
  // The colour the box's text is drawn in now.
  COLORREF TextColour() const { return colour_; }
  // Sets the text as the program: the control's change notification meanwhile is not
  // the user's (SettingText says so).
  void SetText(const wchar_t* text);
  bool SettingText() const { return settingText_; }
  // No text and no sample any more: what comes in is black.
  void Empty();
  // The answer to WM_CTLCOLOREDIT: the text in its colour on white.
  LRESULT Colours(HDC dc) const;

 private:
  static LRESULT CALLBACK BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void SetTextColour(COLORREF colour);
  void ReplaceSample();
  void ShowContextMenu(LPARAM where);

  HWND parent_ = nullptr;
  HWND box_ = nullptr;
  HBRUSH brush_ = nullptr;
  WNDPROC defaultProc_ = nullptr;
  std::function<void()> clicked_;
  std::function<void()> openFolder_;
  COLORREF colour_ = kSampleColour;
  bool settingText_ = false;
  // The box still shows the grey sample: the first input replaces all of it.
  bool sampleShown_ = true;
};

}  // namespace xhs
