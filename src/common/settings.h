// The settings of one run, filled by the setup dialogue.
#pragma once

#include <cstdint>
#include <string>

struct RunSettings {
    std::string search_pattern = "*.*";  // "*.*", "A:*.*" or "B:*.*"
    std::string description_list_path;
    std::string catalogue_path;
    std::string category_label;
    std::int16_t disk_number = 0;          // wraps from 32767 to -32768
    std::int16_t description_column = 30;  // meaningful 0 to 80
};
