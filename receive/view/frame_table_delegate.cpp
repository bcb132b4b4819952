/*
 * Paints a table cell in layers: the selection background, the highlight of changed data, the text
 * and last the focus frame. The row comes straight from TFrameTableModel, and the strength of
 * highlight and dimming follows from the model's clocks at the moment of painting, so a plain
 * repaint moves the fade on. The highlight is measured with the same Text painter, font and Margin
 * that draw the text; if one of them differed, the marks would no longer lie under their
 * characters.
 */
#include "receive/view/frame_table_delegate.h"

#include "receive/view/frame_table_model.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <string_view>

namespace {

// Share 0 gives `from` and share 1 gives `to`. Adding 0.5 before the cast rounds to the nearest
// value: black towards white at 0.6 gives 153 per channel.
QColor Blend(const QColor& from, const QColor& to, double share) {
    const auto mix = [share](int a, int b) { return static_cast<int>(a + (b - a) * share + 0.5); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()));
}

} // namespace

TFrameTableDelegate::TFrameTableDelegate(QObject* parent) : TPlainTextDelegate(parent) {}

QColor TFrameTableDelegate::HighlightColor() {
    return QColor(255, 176, 32);
}

void TFrameTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // With another kind of model the cast yields null, and the cell is painted as plain text by
    // the base class.
    const auto* model = qobject_cast<const TFrameTableModel*>(index.model());
    const TFrameTableRow* row = model ? model->RowDataAt(index.row()) : nullptr;
    if (!row) {
        TPlainTextDelegate::paint(painter, option, index);
        return;
    }
    const bool enabled = option.state & QStyle::State_Enabled;
    const QPalette::ColorGroup group = !enabled                                ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor background =
        option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
    if (selected) {
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    }
    // Read once per cell, so that the bytes of a row are aged against the same moment.
    const uint32_t now = model->Now();
    const QString text = index.data(Qt::DisplayRole).toString();
    if (index.column() == TFrameTableModel::DataColumn && !row->Item.IsRequest &&
        row->Changes.Bytes != 0) {
        PaintChanges(*painter, option, *row, model->ShowsChangedBits(), text, now);
    }
    const QColor ink =
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const bool dimmed = TFrameTableModel::IsDimmed(row->Item, model->KnownNow());
    // Dimming mixes 60 % of the cell's own background into the ink, so it works on selected rows
    // as well.
    painter->setPen(dimmed ? Blend(ink, background, 0.6) : ink);
    Text.Draw(*painter, option.font, text, option.rect, Margin);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies just the common part (state, rectangle, palette); the focus option keeps its own
        // type, which styles check before they use it.
        focus.QStyleOption::operator=(option);
        focus.backgroundColor = background;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

void TFrameTableDelegate::PaintChanges(QPainter& painter, const QStyleOptionViewItem& option,
                                       const TFrameTableRow& row, bool bits, const QString& text,
                                       uint32_t now) const {
    // Latin-1 has one byte per character, so the offsets below count characters and bytes alike.
    const QByteArray latin = text.toLatin1();
    const std::string_view line(latin.constData(), static_cast<size_t>(latin.size()));
    // The characters of byte i start at 3i in hex ("XX "), at 9i in binary ("BBBBBBBB ").
    const size_t stride = bits ? 9 : 3;
    const int count = std::clamp(row.Item.Dlc, 0, 8);
    const QRect cell = option.rect.adjusted(0, 1, 0, -1);
    // The rectangle of some characters of the line, cut to the cell so that nothing spills into
    // the next column. A range past the end of the text gives an empty rectangle, which paints
    // nothing.
    const auto span = [&](size_t from, size_t length) {
        if (from + length > line.size()) {
            return QRect();
        }
        const int left = Text.Width(option.font, line.substr(0, from));
        const int width = Text.Width(option.font, line.substr(from, length));
        return QRect(cell.left() + Margin + left, cell.top(), width, cell.height())
            .intersected(option.rect);
    };
    QColor color = HighlightColor();
    for (int byte = 0; byte < count; ++byte) {
        const double fade = TFrameTableModel::ByteFade(row, byte, now);
        if (fade <= 0) {
            continue;
        }
        color.setAlphaF(static_cast<float>(0.85 * fade));
        const size_t first = static_cast<size_t>(byte) * stride;
        if (!bits) {
            painter.fillRect(span(first, 2), color);
            continue;
        }
        // Bit 7 is written first, so bit b sits 7 - b characters into its byte. With Bits 0x0500,
        // byte 1 has bits 2 and 0 changed, which marks characters 14 and 16.
        const unsigned changed = static_cast<unsigned>(row.Changes.Bits >> (8 * byte)) & 0xFF;
        for (int bit = 7; bit >= 0; --bit) {
            if (changed & (1u << bit)) {
                painter.fillRect(span(first + static_cast<size_t>(7 - bit), 1), color);
            }
        }
    }
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_frame_table_delegate.cpp"
