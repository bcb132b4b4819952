#pragma once

#include <QFont>
#include <QString>

// The fixed-pitch font of the Table and the Log page: Lucida Console where it exists, else
// the system's monospace font, `pixels` high.
inline QFont PageFont(int pixels) {
    QFont font(QStringLiteral("Lucida Console"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(pixels);
    return font;
}
