/*
 * Keeps the window's geometry, page and registered widgets in one INI section and puts them back
 * at the next start. The Add calls store a key and a pointer, and RestoreArrangement and Save walk
 * those lists, so widgets must be registered before either runs and must outlive both. Values read
 * back are checked first, and one that does not fit leaves its widget alone.
 */
#include "app/window_layout.h"

#include "platform/ini_file.h"

#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QList>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace {

const std::string Section = "Window";

// Widths and sizes are taken between these, so a damaged file cannot make a part vanish or
// a window larger than any screen.
constexpr int MinSize = 8;
constexpr int MaxSize = 16384;

std::string JoinSizes(const QList<int>& sizes) {
    std::string text;
    for (int size : sizes) {
        if (!text.empty())
            text += ',';
        text += std::to_string(size);
    }
    return text;
}

// "72,36,240" with exactly `count` numbers, each within the bounds; nothing otherwise.
std::optional<QList<int>> SplitSizes(std::string_view text, int count) {
    // Takes one field off the front per round: "72,36,240" with a count of 3 yields 72, 36 and
    // 240, and the last round finds no comma and stops. An empty field, as at the end of "72,",
    // fails in from_chars, as does a leading space. One bad number drops the whole list: "0,300"
    // gives nothing, as 0 is below MinSize.
    QList<int> sizes;
    for (;;) {
        const size_t comma = text.find(',');
        const std::string_view field = text.substr(0, comma);
        int value = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        // The parse must also reach the end of the field, or "72px" would pass as 72.
        if (error != std::errc() || end != field.data() + field.size() || value < MinSize ||
            value > MaxSize)
            return std::nullopt;
        sizes.append(value);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    if (sizes.size() != count)
        return std::nullopt;
    return sizes;
}

// Notes that a widget was shown once; owned by the widget.
class TShownWatch : public QObject {
public:
    // As its parent, the splitter deletes the watch, so the address of Shown that AddSplitter
    // keeps is good only while the splitter lives. Show events from before this point are missed,
    // so a splitter has to be registered before it first appears.
    explicit TShownWatch(QWidget& widget) : QObject(&widget) { widget.installEventFilter(this); }
    bool Shown = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            Shown = true;
        return QObject::eventFilter(watched, event);
    }
};

bool InBounds(int size) {
    return size >= MinSize && size <= MaxSize;
}

} // namespace

TWindowLayout::TWindowLayout(QWidget& window, QSplitter& splitter, QTabWidget& pages)
    : Window(window), Splitter(splitter), Pages(pages) {}

void TWindowLayout::AddColumns(std::string key, QHeaderView& header) {
    Columns.emplace_back(std::move(key), &header);
}

void TWindowLayout::AddSplitter(std::string key, QSplitter& splitter) {
    const auto* watch = new TShownWatch(splitter);
    Splitters.push_back({std::move(key), &splitter, &watch->Shown});
}

void TWindowLayout::AddChoice(std::string key, QComboBox& combo) {
    Choices.emplace_back(std::move(key), &combo);
}

void TWindowLayout::RestoreSize(const std::string& iniFileName) {
    const platform::IniFile ini(iniFileName);
    const int width = ini.ReadInteger(Section, "Width", 0);
    const int height = ini.ReadInteger(Section, "Height", 0);
    // Both sides must fit, so a lone Width changes nothing. The resize comes before the maximising
    // below, which gives the window a normal size to return to.
    if (InBounds(width) && InBounds(height))
        Window.resize(width, height);
    if (ini.ReadInteger(Section, "Maximized", 0) == 1)
        Window.setWindowState(Window.windowState() | Qt::WindowMaximized);
    FitToScreen();
}

void TWindowLayout::FitToScreen() {
    const QScreen* screen = Window.screen();
    if (!screen || Window.isMaximized())
        return;
    const QRect area = screen->availableGeometry();
    // The frame's margins are known once the window is shown; before, none are.
    const QSize frame = Window.frameGeometry().size() - Window.size();
    // Each side is bounded by itself: with 1920x1040 available and a frame of 16x39, a window of
    // 2400x1000 becomes 1904x1000.
    const QSize size = Window.size().boundedTo(area.size() - frame);
    if (size != Window.size())
        Window.resize(size);
    QRect placed(QPoint(), size + frame);
    placed.moveCenter(area.center());
    placed.moveTopLeft(
        QPoint(std::max(placed.left(), area.left()), std::max(placed.top(), area.top())));
    Window.move(placed.topLeft());
}

void TWindowLayout::RestoreArrangement(const std::string& iniFileName) {
    const platform::IniFile ini(iniFileName);
    if (auto sizes = SplitSizes(ini.ReadString(Section, "Splitter", ""), Splitter.count()))
        Splitter.setSizes(*sizes);
    for (const TSplitter& part : Splitters) {
        if (auto sizes = SplitSizes(ini.ReadString(Section, part.Key, ""), part.Splitter->count()))
            part.Splitter->setSizes(*sizes);
    }
    const int page = ini.ReadInteger(Section, "Page", -1);
    if (page >= 0 && page < Pages.count() && Pages.isTabVisible(page))
        Pages.setCurrentIndex(page);
    for (const auto& [key, header] : Columns) {
        // The count ties the saved list to the present number of columns: once a column is added
        // or removed, the old widths are ignored as a whole.
        if (auto widths = SplitSizes(ini.ReadString(Section, key, ""), header->count())) {
            for (int section = 0; section < header->count(); ++section)
                header->resizeSection(section, (*widths)[section]);
        }
    }
    for (const auto& [key, combo] : Choices) {
        const int index = ini.ReadInteger(Section, key, -1);
        // A changed index emits the combo's change signal, so whatever is connected to it follows
        // the restored choice.
        if (index >= 0 && index < combo->count())
            combo->setCurrentIndex(index);
    }
}

int TWindowLayout::Save(const std::string& iniFileName) const {
    platform::IniFile ini(iniFileName);
    int first = 0;
    // Takes the result of each write, so a failure does not stop the later ones: results of 0, 13
    // and 28 make Save return 13.
    const auto keep = [&first](int error) {
        if (first == 0)
            first = error;
    };
    const bool maximized = Window.isMaximized();
    if (!maximized) { // the size it comes back to from maximised stays
        keep(ini.WriteInteger(Section, "Width", Window.width()));
        keep(ini.WriteInteger(Section, "Height", Window.height()));
    }
    keep(ini.WriteInteger(Section, "Maximized", maximized ? 1 : 0));
    keep(ini.WriteString(Section, "Splitter", JoinSizes(Splitter.sizes())));
    for (const TSplitter& part : Splitters) {
        if (*part.Shown)
            keep(ini.WriteString(Section, part.Key, JoinSizes(part.Splitter->sizes())));
    }
    keep(ini.WriteInteger(Section, "Page", Pages.currentIndex()));
    for (const auto& [key, header] : Columns) {
        QList<int> widths;
        for (int section = 0; section < header->count(); ++section)
            widths.append(header->sectionSize(section));
        keep(ini.WriteString(Section, key, JoinSizes(widths)));
    }
    for (const auto& [key, combo] : Choices)
        keep(ini.WriteInteger(Section, key, combo->currentIndex()));
    return first;
}
