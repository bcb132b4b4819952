#pragma once

#include <QFont>
#include <QRawFont>
#include <QStyledItemDelegate>

#include <array>
#include <string_view>

class QPainter;

// Draws single lines of printable ASCII (the trace lines and the table's cells) from glyphs
// looked up once per font, so that painting a line needs no text shaping. Other characters
// are drawn as '?'; a font without those glyphs falls back to the painter's own text drawing.
class TPlainTextPainter {
public:
    // Draws `text` left-aligned in `rect`, `margin` pixels in, centred vertically.
    void Draw(QPainter& painter, const QFont& font, std::string_view text, const QRect& rect,
              int margin);
    void Draw(QPainter& painter, const QFont& font, const QString& text, const QRect& rect,
              int margin);
    // The width `text` takes in `font`.
    int Width(const QFont& font, std::string_view text);

private:
    void Prepare(const QFont& font);

    QFont ForFont;
    bool Prepared = false;
    bool Valid = false;
    QRawFont Raw;
    std::array<quint32, 128> Index{};
    std::array<qreal, 128> Advance{};
};

// An item delegate that paints an item's display text with TPlainTextPainter: selection
// background, text, focus frame; no icons, check boxes or eliding.
class TPlainTextDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int Margin = 3;

    explicit TPlainTextDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    mutable TPlainTextPainter Text;
};
