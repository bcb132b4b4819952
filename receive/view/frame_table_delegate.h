#pragma once

#include "receive/view/plain_text.h"

class TFrameTableModel;
struct TFrameTableRow;

// Paints the cells of the Table page from the row's values at the moment of painting: the
// data bytes (or, in bit mode, the bits) that changed within the fade time on a highlight
// that fades with their age, and a row silent for longer than a few of its periods in a
// dimmed colour. Only painted cells cost anything; nothing is kept per row.
class TFrameTableDelegate : public TPlainTextDelegate {
    Q_OBJECT

public:
    explicit TFrameTableDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The colour of a change at its brightest.
    static QColor HighlightColor();

private:
    void PaintChanges(QPainter& painter, const QStyleOptionViewItem& option,
                      const TFrameTableRow& row, bool bits, const QString& text,
                      uint32_t now) const;

    mutable TPlainTextPainter Text;
};
