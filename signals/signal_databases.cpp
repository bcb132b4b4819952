/*
 * Turns a list of DBC paths into one ordered set of databases and answers which message a frame
 * belongs to. LoadDbcFiles reads the files one after another, moves each usable database into a
 * fresh set and keeps a report per file, from which Ok, HasErrors and Report draw their answers.
 * Messages and MessageNameOf look messages up through Find, so the rule that the first file wins
 * sits in one place.
 */
#include "signals/signal_databases.h"

#include <algorithm>

void TSignalDatabases::Add(std::unique_ptr<dbc::TDatabase> database, std::string path) {
    if (!database)
        return;
    // Both lists grow together, so an index names the same file in At and in Files; a null
    // database adds to neither.
    Databases.push_back(std::move(database));
    Paths.push_back(std::move(path));
}

const dbc::TMessage* TSignalDatabases::Find(uint32_t id, bool isExtended) const {
    for (const auto& database : Databases) {
        if (const dbc::TMessage* message = database->Find(id, isExtended))
            return message;
    }
    return nullptr;
}

std::vector<const dbc::TMessage*> TSignalDatabases::Messages() const {
    std::vector<const dbc::TMessage*> messages;
    for (const auto& database : Databases) {
        for (const dbc::TMessage& message : database->Messages) {
            // Comparing addresses, not contents, tells whether this very message is the one Find
            // gives out.
            if (Find(message.Id, message.IsExtended) == &message)
                messages.push_back(&message);
        }
    }
    return messages;
}

std::size_t TSignalDatabases::MaxSignals() const {
    std::size_t most = 0;
    for (const auto& database : Databases)
        most = std::max(most, database->MaxSignals());
    return most;
}

std::string_view MessageNameOf(const TSignalDatabases& databases, uint32_t id, bool isExtended) {
    const dbc::TMessage* message = databases.Find(id, isExtended);
    return message ? std::string_view(message->Name) : std::string_view();
}

// An empty list of files is Ok. A file with neither errors nor messages fails here but does not
// count in HasErrors.
bool TDbcLoad::Ok() const {
    return std::all_of(Results.begin(), Results.end(), [](const TDbcFileReport& result) {
        return result.ErrorCount == 0 && !result.NoMessages;
    });
}

bool TDbcLoad::HasErrors() const {
    return std::any_of(Results.begin(), Results.end(),
                       [](const TDbcFileReport& result) { return result.ErrorCount != 0; });
}

std::string TDbcLoad::Report(int errorsShown) const {
    std::string text;
    for (const TDbcFileReport& result : Results) {
        if (!text.empty())
            text += '\n';
        text += result.Summary;
        // ErrorCount can exceed the errors kept: with 8 counted, 3 kept and errorsShown 5, three
        // are listed and the dots follow.
        const int shown = std::min<int>(errorsShown, static_cast<int>(result.Errors.size()));
        for (int i = 0; i < shown; ++i)
            text += "\n  " + result.Errors[static_cast<std::size_t>(i)].Text();
        if (result.ErrorCount > shown)
            text += "\n  ...";
    }
    return text;
}

TDbcLoad LoadDbcFiles(const std::vector<std::string>& paths, dbc::TLoadControl* control) {
    TDbcLoad load;
    load.Databases = std::make_shared<TSignalDatabases>();
    for (const std::string& path : paths) {
        dbc::TLoadResult result = dbc::ReadDbcFile(path, control);
        if (result.Stopped) {
            load.Databases = std::make_shared<TSignalDatabases>();
            load.Results.clear();
            load.Stopped = true;
            return load;
        }
        // A braced list is evaluated left to right, so Summary runs before the errors are moved
        // out of the result.
        TDbcFileReport report{result.File, result.Summary(), std::move(result.Errors),
                              result.ErrorCount};
        // A file read without an error counts even when it holds no messages: it is shown
        // and remembered with the others, and the report says it has nothing to decode.
        if (result.Database->Messages.empty() && result.ErrorCount == 0) {
            report.NoMessages = true;
            report.Summary += "; it holds no messages";
        }
        // A file with errors but no messages gets a report and no place in the set; one read
        // partly stays usable.
        if (!result.Database->Messages.empty() || result.ErrorCount == 0)
            load.Databases->Add(std::move(result.Database), path);
        load.Results.push_back(std::move(report));
    }
    return load;
}
