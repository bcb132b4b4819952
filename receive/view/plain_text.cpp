#include "receive/view/plain_text.h"

#include <QApplication>
#include <QGlyphRun>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <string>

void TPlainTextPainter::Prepare(const QFont& font) {
    if (Prepared && ForFont == font) {
        return;
    }
    Prepared = true;
    ForFont = font;
    Raw = QRawFont::fromFont(font);
    Valid = false;
    if (!Raw.isValid()) {
        return;
    }
    QString printable;
    for (char32_t c = 32; c < 127; ++c) {
        printable += QChar(c);
    }
    const QList<quint32> glyphs = Raw.glyphIndexesForString(printable);
    const QList<QPointF> advances = Raw.advancesForGlyphIndexes(glyphs);
    if (glyphs.size() != printable.size() || advances.size() != glyphs.size()) {
        return;
    }
    Valid = true;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        Index[static_cast<size_t>(32 + i)] = glyphs[i];
        Advance[static_cast<size_t>(32 + i)] = advances[i].x();
        Valid = Valid && glyphs[i] != 0;
    }
}

namespace {

size_t Slot(unsigned c) {
    return c >= 32 && c < 127 ? c : '?';
}

} // namespace

void TPlainTextPainter::Draw(QPainter& painter, const QFont& font, std::string_view text,
                             const QRect& rect, int margin) {
    if (text.empty()) {
        return;
    }
    Prepare(font);
    const QFontMetrics metrics(font);
    const int baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
    if (!Valid) {
        painter.setFont(font);
        painter.drawText(rect.left() + margin, baseline,
                         QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
        return;
    }
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(static_cast<qsizetype>(text.size()));
    positions.reserve(static_cast<qsizetype>(text.size()));
    qreal x = 0;
    for (const char character : text) {
        const size_t slot = Slot(static_cast<unsigned char>(character));
        glyphs.append(Index[slot]);
        positions.append(QPointF(x, 0));
        x += Advance[slot];
    }
    QGlyphRun run;
    run.setRawFont(Raw);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(rect.left() + margin, baseline), run);
}

void TPlainTextPainter::Draw(QPainter& painter, const QFont& font, const QString& text,
                             const QRect& rect, int margin) {
    const QByteArray latin = text.toLatin1();
    Draw(painter, font, std::string_view(latin.constData(), static_cast<size_t>(latin.size())),
         rect, margin);
}

int TPlainTextPainter::Width(const QFont& font, std::string_view text) {
    Prepare(font);
    if (!Valid) {
        return QFontMetrics(font).horizontalAdvance(
            QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
    qreal width = 0;
    for (const char character : text) {
        width += Advance[Slot(static_cast<unsigned char>(character))];
    }
    return static_cast<int>(width + 0.999);
}

TPlainTextDelegate::TPlainTextDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void TPlainTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const bool enabled = option.state & QStyle::State_Enabled;
    const QPalette::ColorGroup group = !enabled                                ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) {
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    }
    painter->setPen(
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    Text.Draw(*painter, option.font, index.data(Qt::DisplayRole).toString(), option.rect, Margin);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.backgroundColor =
            option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

QSize TPlainTextDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const QByteArray text = index.data(Qt::DisplayRole).toString().toLatin1();
    const int width = Text.Width(
        option.font, std::string_view(text.constData(), static_cast<size_t>(text.size())));
    return QSize(width + 2 * Margin, QFontMetrics(option.font).height() + 2);
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_plain_text.cpp"
