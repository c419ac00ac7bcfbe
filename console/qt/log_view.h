// One log edit of the main window. Changes are gathered and applied once per turn of the event
// loop: a replacement, the appended tail, and the latest scroll request.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <string>
#include <string_view>

class QMimeData;
class QTextDocument;

namespace k4 {

// The edit of a log. Copying takes the text as the log holds it (see LogView: a long paragraph
// may be shown as several blocks).
class LogEdit : public QPlainTextEdit {
    Q_OBJECT

  public:
    using QPlainTextEdit::QPlainTextEdit;

  protected:
    QMimeData* createMimeDataFromSelection() const override;
};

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

    // The document's text from position `from` up to `to`, with '\n' between paragraphs (the
    // blocks that continue a paragraph are joined to it), as QTextDocument::toPlainText writes.
    static QString PlainText(const QTextDocument& doc, int from, int to);

    // A paragraph is kept to at most this many wrapped lines per block.
    static constexpr int kMaxBlockLines = 16;
    // QTextBlock::userState of a block that continues the paragraph before it.
    static constexpr int kContinuedParagraph = 1;

  private:
    enum class Scroll { None, Top, End };

    void KeepLastBlockShort();

    QPlainTextEdit* m_pEdit;
    bool m_bReplace = false;  // m_pending replaces the whole text
    std::string m_pending;    // UTF-8, with its "\r"s
    Scroll m_scroll = Scroll::None;
};

}  // namespace k4
