#include "transmit/can_send_list.h"

#include "platform/file_io.h"
#include "platform/program_dir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>

TCanSendList::TCanSendList(bool persistent) : Persistent(persistent) {
    if (Persistent)
        Load();
}

TCanSendList::~TCanSendList() {
    if (!Persistent)
        return;
    try {
        Save(); // the result has nobody to go to here; the window saves and reports first
    } catch (...) {
    }
}

std::string TCanSendList::GetFileName() const {
    return platform::ProgramDir() + "trans_list_" + Name + ".dat";
}

int TCanSendList::Load() {
    LoadError = LoadFrom(GetFileName());
    return LoadError;
}

int TCanSendList::LoadFrom(const std::string& path) {
    LoadNotes.clear();
    LoadedFile = path;
    std::string content;
    int error = platform::ReadWholeFile(path, content);
    if (error == ENOENT)
        return 0;
    if (error != 0)
        return error;
    std::string_view rest(content);
    // A UTF-8 byte-order mark, as some editors write it, is no part of the first entry.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF")
        rest.remove_prefix(3);
    std::string note;
    for (int number = 1; !rest.empty(); ++number) {
        // CR LF, LF and CR alone each end a line.
        const size_t end = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, end);
        size_t next = rest.size();
        if (end != std::string_view::npos)
            next = end + (rest.substr(end, 2) == "\r\n" ? 2 : 1);
        const std::string_view whole = rest.substr(0, next); // with its line end
        rest.remove_prefix(next);

        auto item = std::make_unique<TCanSendItem>();
        const bool read = !line.empty() && item->FromText(std::string(line), note);
        if (!read) {
            // Kept as the user wrote it; an empty line needs no word.
            std::lock_guard guard(Lock);
            KeptLines.push_back({Items.size(), std::string(whole)});
            if (!line.empty())
                LoadNotes.push_back({number, false, note});
            continue;
        }
        if (!note.empty())
            LoadNotes.push_back({number, true, note});
        Add(std::move(item));
    }
    return 0;
}

std::string TCanSendList::LoadNotesText(std::size_t shown) const {
    if (LoadNotes.empty())
        return {};
    std::string text =
        "The transmit list file " + LoadedFile + " has lines that were not read or were changed:";
    for (std::size_t i = 0; i < LoadNotes.size() && i < shown; ++i) {
        const TLineNote& note = LoadNotes[i];
        text += "\nline " + std::to_string(note.Line) +
                (note.Read ? ": changed: " : ": not read, kept in the file as it is: ") +
                note.Reason;
    }
    if (LoadNotes.size() > shown) {
        const std::size_t more = LoadNotes.size() - shown;
        text += "\n... and " + std::to_string(more) + (more == 1 ? " more line" : " more lines");
    }
    return text;
}

int TCanSendList::Save() {
    std::string content;
    {
        std::lock_guard guard(Lock);
        std::size_t kept = 0;
        const auto writeKeptBefore = [&](std::size_t index) {
            for (; kept < KeptLines.size() && KeptLines[kept].Before <= index; ++kept) {
                content += KeptLines[kept].Text;
                const char last = content.empty() ? '\n' : content.back();
                if (last != '\n' && last != '\r' &&
                    (kept + 1 < KeptLines.size() || index < Items.size()))
                    content += "\r\n"; // the file's last line, with more after it now
            }
        };
        for (std::size_t i = 0; i < Items.size(); ++i) {
            writeKeptBefore(i);
            content += Items[i]->ToText();
            content += "\r\n";
        }
        writeKeptBefore(Items.size());
    }
    return platform::WriteFileAtomically(GetFileName(), content);
}

void TCanSendList::Add(std::unique_ptr<TCanSendItem> item) {
    if (!item)
        return;
    {
        std::lock_guard guard(Lock);
        item->OnSend = OnSend;
        Items.push_back(std::move(item));
    }
    NotifyChange();
}

void TCanSendList::Delete(int index) {
    std::unique_ptr<TCanSendItem> removed;
    {
        std::lock_guard guard(Lock);
        if (index < 0 || index >= static_cast<int>(Items.size()))
            return;
        removed = std::move(Items[static_cast<size_t>(index)]);
        Items.erase(Items.begin() + index);
        // The kept lines after the entry stay after the entries before it.
        for (TKeptLine& line : KeptLines) {
            if (line.Before > static_cast<size_t>(index))
                --line.Before;
        }
    }
    NotifyChange();
}

int TCanSendList::GetCount() const {
    return static_cast<int>(Items.size());
}

TCanSendItem* TCanSendList::GetItem(int index) const {
    if (index < 0 || index >= GetCount())
        return nullptr;
    return Items[static_cast<size_t>(index)].get();
}

bool TCanSendList::MoveUp(int index) {
    {
        std::lock_guard guard(Lock);
        if (index < 1 || index >= static_cast<int>(Items.size()))
            return false;
        std::swap(Items[static_cast<size_t>(index)], Items[static_cast<size_t>(index - 1)]);
    }
    NotifyChange();
    return true;
}

bool TCanSendList::MoveDown(int index) {
    {
        std::lock_guard guard(Lock);
        if (index < 0 || index >= static_cast<int>(Items.size()) - 1)
            return false;
        std::swap(Items[static_cast<size_t>(index)], Items[static_cast<size_t>(index + 1)]);
    }
    NotifyChange();
    return true;
}

void TCanSendList::SendOnRequest(uint32_t id, bool isStandard) {
    std::lock_guard guard(Lock);
    for (const auto& item : Items) {
        if (item->SendType == TCanSendItem::TypeOnRequest && item->Active && item->Frame.Id == id &&
            item->Frame.IsStandard == isStandard && !SkipUnsendable(*item))
            item->Send();
    }
}

bool TCanSendList::AnswersRemoteFrames() {
    std::lock_guard guard(Lock);
    for (const auto& item : Items) {
        if (item->SendType == 2 && item->Active)
            return true;
    }
    return false;
}

uint32_t TCanSendList::SendDue(uint32_t now) {
    std::lock_guard guard(Lock);
    int64_t next = NoneDue;
    for (const auto& item : Items) {
        if (item->SendType != 1 || !item->Active || SkipUnsendable(*item))
            continue;
        uint32_t elapsed = now - item->LastSendTime.load(); // wrap-safe
        if (static_cast<int64_t>(elapsed) >= item->Period) {
            item->SendPeriodic();
            // Stamped after `now`: the difference is negative, and the wait a little longer
            // than the period.
            elapsed = now - item->LastSendTime.load();
        }
        int64_t left = static_cast<int64_t>(item->Period) -
                       static_cast<int64_t>(static_cast<int32_t>(elapsed));
        next = std::min(next, std::max<int64_t>(left, 0));
    }
    return static_cast<uint32_t>(next);
}

void TCanSendList::ResetCounters() {
    std::lock_guard guard(Lock);
    for (const auto& item : Items)
        item->ResetCount();
}

bool TCanSendList::SkipUnsendable(TCanSendItem& item) {
    if (item.IsSendable())
        return false;
    if (!item.UnsendableLogged) {
        item.UnsendableLogged = true;
        if (OnLog)
            OnLog("Entry \"" + item.Caption + "\" is not sent: " + item.UnsendableReason());
    }
    return true;
}

void TCanSendList::SetStandard(bool flag) {
    std::lock_guard guard(Lock);
    for (const auto& item : Items) {
        item->Frame.IsStandard = flag;
        item->UnsendableLogged = false;
    }
}

void TCanSendList::SetOnLog(LogHandler handler) {
    std::lock_guard guard(Lock);
    OnLog = std::move(handler);
}

void TCanSendList::SetOnSend(SendHandler handler) {
    {
        std::lock_guard guard(Lock);
        OnSend = std::move(handler);
        for (const auto& item : Items)
            item->OnSend = OnSend;
    }
    NotifyChange();
}

void TCanSendList::Change(const std::function<void()>& change) {
    {
        std::lock_guard guard(Lock);
        if (change)
            change();
    }
    NotifyChange();
}

uint64_t TCanSendList::GetChangeCount() const {
    std::lock_guard guard(ChangeLock);
    return ChangeCount;
}

void TCanSendList::NotifyChange() {
    {
        std::lock_guard guard(ChangeLock);
        ++ChangeCount;
    }
    Changed.notify_all();
}

void TCanSendList::WaitForChange(uint64_t seen, uint32_t timeoutMs) {
    std::unique_lock guard(ChangeLock);
    Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                     [&] { return ChangeCount != seen; });
}
