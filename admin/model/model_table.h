#pragma once
// The models the administrator knows, and the lookups over them.

#include <cstdint>
#include <string>

struct ModelRow {
    uint32_t apid;
    uint16_t hwid;
    uint32_t features;
    uint32_t port_count;
    char name[40];
    uint32_t upgrade_timeout_ms;
    uint32_t file_upgrade_timeout_ms;
};

enum ModelFeature : uint32_t {
    MODEL_AUDIO = 0x20,       // audio upload and audio information
    MODEL_CONNECTION = 0x100, // connection settings
    MODEL_EMODEM = 0x200,     // Ethernet modem settings
};

extern const ModelRow model_table[5];

// Tests look the models up in rows of their own (a model with features that no known
// model has); null goes back to model_table.
void set_model_rows(const ModelRow* rows, int count);

// APID and HWID as numbers (an identity record carries them in wire order: ntohl/ntohs).
// The first row with both ids, or -1.
int find_model(uint32_t apid, uint16_t hwid);
// The row's name, or "%x,%x" of the ids.
std::string format_model_name(uint32_t apid, uint16_t hwid);
uint32_t get_model_port_count(uint32_t apid, uint16_t hwid);
uint32_t get_model_features(uint32_t apid, uint16_t hwid);
uint32_t get_model_upgrade_timeout(uint32_t apid, uint16_t hwid);
uint32_t get_model_file_upgrade_timeout(uint32_t apid, uint16_t hwid);
