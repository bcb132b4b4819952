#pragma once

// The folder of the DBC files the tests read.
#include <string>

inline const std::string DataDir = PELMORA_DBC_DATA_DIR;
