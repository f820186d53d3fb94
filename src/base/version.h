// The version the programs tell with --version.
#pragma once

constexpr const char dustline_version[] = "1.0";
