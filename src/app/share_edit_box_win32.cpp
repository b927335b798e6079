#include "app/share_edit_box_win32.hpp"

#include <imm.h>
#include <windowsx.h>

#include <iterator>
#include <string>
#include <utility>

#include "app/windows/resource_ids.h"
#include "text/codepage.hpp"
#include "text/user_texts.hpp"

namespace xhs {

namespace {

// No ES_AUTOHSCROLL: long lines wrap at the box's width. No ES_NOHIDESEL: the selection is
// hidden while the box lacks the focus.
constexpr DWORD kBoxStyle =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL;
constexpr DWORD kBoxExStyle = WS_EX_STATICEDGE;  // the thin sunken edge
constexpr COLORREF kBackgroundColour = RGB(255, 255, 255);

// The items of the box's menu; each but the last stands for the message the edit control's
// own menu sends for it (kEditMessages, in the same order).
enum MenuCommand : UINT {
  kMenuUndo = 1,
  kMenuCut,
  kMenuCopy,
  kMenuPaste,
  kMenuDelete,
  kMenuSelectAll,
  kMenuOpenFolder = XHS_OPEN_FOLDER_COMMAND,
};

struct EditMessage {
  UINT message;
  LPARAM lParam;
};
constexpr EditMessage kEditMessages[] = {{WM_UNDO, 0},  {WM_CUT, 0},   {WM_COPY, 0},
                                         {WM_PASTE, 0}, {WM_CLEAR, 0}, {EM_SETSEL, -1}};
static_assert(std::size(kEditMessages) == kMenuSelectAll);

void AddItem(HMENU menu, UINT command, const UserText& text, bool enabled) {
  AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), command,
              Cp936ToWide(text.cp936).c_str());
}

bool ClipboardHasText() {
  return IsClipboardFormatAvailable(CF_UNICODETEXT) || IsClipboardFormatAvailable(CF_TEXT);
}

// Characters an edit control takes as text; the others stand for copy, paste, cut, undo,
// select all and Esc, which reach the box as messages of their own or change nothing.
bool InsertsText(WPARAM character) {
  switch (character) {
    case 0x01:
    case 0x03:
    case 0x16:
    case 0x18:
    case 0x1A:
    case VK_ESCAPE:
      return false;
    default:
      return true;
  }
}

}  // namespace

ShareEditBox::ShareEditBox() : brush_(CreateSolidBrush(kBackgroundColour)) {}

ShareEditBox::~ShareEditBox() {
  if (brush_) DeleteObject(brush_);
}

void ShareEditBox::Create(HWND parent, int id, const wchar_t* sample,
                          std::function<void()> clicked) {
  parent_ = parent;
  clicked_ = std::move(clicked);
  box_ = CreateWindowExW(kBoxExStyle, L"EDIT", L"", kBoxStyle, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
  if (!box_) return;
  SendMessageW(box_, EM_SETLIMITTEXT, 0, 0);  // no length limit
  SetWindowLongPtrW(box_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  defaultProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(box_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ShareEditBox::BoxProc)));
  // Placed by the program: no text change.
  SetText(sample);
  SendMessageW(box_, EM_SETSEL, 0, 0);
}

void ShareEditBox::SetText(const wchar_t* text) {
  settingText_ = true;
  SetWindowTextW(box_, text);
  settingText_ = false;
}

LRESULT ShareEditBox::Colours(HDC dc) const {
  SetTextColor(dc, colour_);
  SetBkColor(dc, kBackgroundColour);
  return reinterpret_cast<LRESULT>(brush_);
}

void ShareEditBox::SetTextColour(COLORREF colour) {
  colour_ = colour;
  InvalidateRect(box_, nullptr, TRUE);
}

void ShareEditBox::Empty() {
  sampleShown_ = false;
  SetText(L"");
  SetTextColour(kTextColour);
}

void ShareEditBox::ReplaceSample() {
  if (!sampleShown_) return;
  sampleShown_ = false;
  // The sample is a hint, not text: it goes without a change of its own.
  SetText(L"");
  SetTextColour(kTextColour);
}

HMENU ShareEditBox::ContextMenu() const {
  const HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  DWORD start = 0, end = 0;
  SendMessageW(box_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const auto length = static_cast<DWORD>(GetWindowTextLengthW(box_));
  const bool selection = start != end;
  const bool readOnly = GetWindowLongW(box_, GWL_STYLE) & ES_READONLY;
  AddItem(menu, kMenuUndo, texts::kMenuUndo,
          !readOnly && SendMessageW(box_, EM_CANUNDO, 0, 0) != 0);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AddItem(menu, kMenuCut, texts::kMenuCut, selection && !readOnly);
  AddItem(menu, kMenuCopy, texts::kMenuCopy, selection);
  // The edit control pastes only text in Unicode, which Windows makes from any text format.
  AddItem(menu, kMenuPaste, texts::kMenuPaste,
          !readOnly && IsClipboardFormatAvailable(CF_UNICODETEXT));
  AddItem(menu, kMenuDelete, texts::kMenuDelete, selection && !readOnly);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AddItem(menu, kMenuSelectAll, texts::kMenuSelectAll, start != 0 || end != length);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AddItem(menu, kMenuOpenFolder, texts::kOpenDownloadFolder, true);
  return menu;
}

void ShareEditBox::ShowContextMenu(LPARAM where) {
  // As the edit control does: the box takes the focus, so the items act on it.
  SetFocus(box_);
  POINT at = {GET_X_LPARAM(where), GET_Y_LPARAM(where)};
  if (at.x == -1 && at.y == -1) {
    // From the keyboard (Shift+F10, the menu key): at the caret.
    if (!GetCaretPos(&at)) at = {0, 0};
    ClientToScreen(box_, &at);
  }
  const HMENU menu = ContextMenu();
  if (!menu) return;
  const auto command = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x,
                     at.y, 0, box_, nullptr));
  DestroyMenu(menu);
  if (command == kMenuOpenFolder) {
    if (openFolder_) openFolder_();
  } else if (command >= kMenuUndo && command <= kMenuSelectAll) {
    // Sent to the box itself, so the sample gives way as it does for the keys.
    const EditMessage& edit = kEditMessages[command - kMenuUndo];
    SendMessageW(box_, edit.message, 0, edit.lParam);
  }  // else dismissed
}

LRESULT CALLBACK ShareEditBox::BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<ShareEditBox*>(GetWindowLongPtrW(box, GWLP_USERDATA));
  return self->OnMessage(message, wParam, lParam);
}

LRESULT ShareEditBox::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      // Only the left button: a right press leaves the text for the menu to act on. Then
      // the press goes on to the box: focus and caret as usual.
      if (clicked_) clicked_();
      break;
    case WM_CONTEXTMENU:
      ShowContextMenu(lParam);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) {
        SendMessageW(parent_, WM_CLOSE, 0, 0);
        return 0;
      }
      if (wParam == VK_DELETE) ReplaceSample();
      break;
    case WM_CHAR:
      if (wParam == VK_ESCAPE) return 0;
      if (InsertsText(wParam)) ReplaceSample();
      break;
    case WM_PASTE:
      if (ClipboardHasText()) ReplaceSample();
      break;
    case WM_CUT:
    case WM_CLEAR:
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_CHAR:
      ReplaceSample();
      break;
    case WM_IME_COMPOSITION:
      if (lParam & GCS_RESULTSTR) ReplaceSample();
      break;
    default:
      break;
  }
  return CallWindowProcW(defaultProc_, box_, message, wParam, lParam);
}

}  // namespace xhs
