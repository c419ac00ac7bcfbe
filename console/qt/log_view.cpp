#include "console/qt/log_view.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace k4 {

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

void LogView::Flush() {
    if (m_bReplace) {
        m_pEdit->setPlainText(ToDisplay(m_pending));
    } else if (!m_pending.empty()) {
        QTextCursor end(m_pEdit->document());
        end.movePosition(QTextCursor::End);
        end.insertText(ToDisplay(m_pending));
    }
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
    const QByteArray shown = m_pEdit->toPlainText().toUtf8();
    out.reserve(static_cast<size_t>(shown.size()));
    for (char c : shown) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace k4
