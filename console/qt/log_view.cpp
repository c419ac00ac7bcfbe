#include "console/qt/log_view.h"

#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

namespace k4 {

QMimeData* LogEdit::createMimeDataFromSelection() const {
    const QTextCursor selection = textCursor();
    if (!selection.hasSelection())
        return QPlainTextEdit::createMimeDataFromSelection();
    auto* data = new QMimeData;
    data->setText(
        LogView::PlainText(*document(), selection.selectionStart(), selection.selectionEnd()));
    return data;
}

LogView::LogView(QPlainTextEdit* edit) : m_pEdit(edit) {
    // The logs only grow or are replaced: an undo history would keep every byte twice.
    m_pEdit->document()->setUndoRedoEnabled(false);
}

void LogView::SetText(std::string_view utf8) {
    m_bReplace = true;
    m_pending.assign(utf8);
}

void LogView::Append(std::string_view utf8) {
    m_pending.append(utf8);
}

QString LogView::ToDisplay(std::string_view utf8) {
    std::string text;
    text.reserve(utf8.size());
    for (char c : utf8)
        if (c != '\r')
            text.push_back(c);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString LogView::PlainText(const QTextDocument& doc, int from, int to) {
    QString text;
    for (QTextBlock b = doc.findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        if (b.position() > from && b.userState() != kContinuedParagraph)
            text += QLatin1Char('\n');
        const int start = std::max(from, b.position()) - b.position();
        const int end = std::min(to, b.position() + b.length() - 1) - b.position();
        if (end > start)
            text += b.text().mid(start, end - start);
    }
    for (QChar& c : text) {
        switch (c.unicode()) {
            case 0xfdd0:  // frame marks
            case 0xfdd1:
            case QChar::ParagraphSeparator:
            case QChar::LineSeparator:
                c = QLatin1Char('\n');
                break;
            case QChar::Nbsp:
                c = QLatin1Char(' ');
                break;
            default:
                break;
        }
    }
    return text;
}

// The edit lays a paragraph out whole whenever text is added to it, so a paragraph that only
// grows (a reply echoed byte by byte) would cost more with every append. Beyond kMaxBlockLines
// wrapped lines its last line moves into a block of its own that continues the paragraph: the
// break falls where the line wraps anyway, so the view looks the same, and each append lays out
// one short block.
void LogView::KeepLastBlockShort() {
    if (!m_pEdit->isVisible())
        return;  // no final width yet to find the wrapped lines by
    QTextDocument* doc = m_pEdit->document();
    const QTextBlock last = doc->lastBlock();
    if (last.length() <= kMaxBlockLines)
        return;
    if (auto* layout = qobject_cast<QPlainTextDocumentLayout*>(doc->documentLayout()))
        layout->ensureBlockLayout(last);
    const QTextLayout* lines = last.layout();
    if (!lines || lines->lineCount() <= kMaxBlockLines)
        return;
    const int at = last.position() + lines->lineAt(lines->lineCount() - 1).textStart();
    if (at <= last.position())
        return;
    QTextCursor cursor(doc);
    cursor.setPosition(at);
    cursor.insertBlock();
    cursor.block().setUserState(kContinuedParagraph);
}

void LogView::Flush() {
    if (m_bReplace) {
        m_pEdit->setPlainText(ToDisplay(m_pending));
    } else if (!m_pending.empty()) {
        QTextCursor end(m_pEdit->document());
        end.movePosition(QTextCursor::End);
        end.insertText(ToDisplay(m_pending));
    }
    if (m_bReplace || !m_pending.empty())
        KeepLastBlockShort();
    m_bReplace = false;
    m_pending.clear();

    QScrollBar* bar = m_pEdit->verticalScrollBar();
    switch (m_scroll) {
        case Scroll::Top:
            bar->setValue(bar->minimum());
            break;
        case Scroll::End:
            bar->setValue(bar->maximum());
            break;
        case Scroll::None:
            break;
    }
    m_scroll = Scroll::None;
}

std::string LogView::Text() {
    Flush();
    std::string out;
    const QTextDocument& doc = *m_pEdit->document();
    const QByteArray shown = PlainText(doc, 0, doc.characterCount() - 1).toUtf8();
    out.reserve(static_cast<size_t>(shown.size()));
    for (char c : shown) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace k4
