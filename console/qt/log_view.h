// One log edit of the main window. Changes are gathered and applied once per turn of the event
// loop: a replacement, the appended tail, and the latest scroll request.
#pragma once

#include <QString>
#include <string>
#include <string_view>

class QPlainTextEdit;

namespace k4 {

class LogView {
  public:
    explicit LogView(QPlainTextEdit* edit);

    void SetText(std::string_view utf8);
    void Append(std::string_view utf8);
    void ScrollToTop() { m_scroll = Scroll::Top; }
    void ScrollToEnd() { m_scroll = Scroll::End; }

    bool HasPending() const { return m_bReplace || !m_pending.empty() || m_scroll != Scroll::None; }
    // Applies what was gathered to the edit.
    void Flush();
    // The text shown, with "\r\n" line breaks (after a flush).
    std::string Text();

    QPlainTextEdit* Edit() const { return m_pEdit; }

    // "\r\n" becomes a line break; a lone "\r" is dropped.
    static QString ToDisplay(std::string_view utf8);

  private:
    enum class Scroll { None, Top, End };

    QPlainTextEdit* m_pEdit;
    bool m_bReplace = false;  // m_pending replaces the whole text
    std::string m_pending;    // UTF-8, with its "\r"s
    Scroll m_scroll = Scroll::None;
};

}  // namespace k4
