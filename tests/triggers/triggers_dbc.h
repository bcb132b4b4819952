#pragma once

// The trigger tests' signal database: triggers.dbc (Engine, Gearbox) loaded as the only file.
#include "dbc/dbc_reader.h"
#include "signals/signal_databases.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

inline std::shared_ptr<const TSignalDatabases> LoadTriggersDbc() {
    auto databases = std::make_shared<TSignalDatabases>();
    dbc::TLoadResult load = dbc::ReadDbcFile(PELMORA_TRIGGERS_DATA_DIR "/triggers.dbc");
    EXPECT_TRUE(load.Ok()) << load.Summary();
    databases->Add(std::move(load.Database), "triggers.dbc");
    return databases;
}
