// Settings record and the "config.xml" it is filled from.
//   config_open / config_reload / config_get   start-up: load, read, hand out
//   config_save / config_close                 shutdown: write back, drop document
//   config_read_values / config_store_values   record <-> open document
//   config_write_default_file / config_open_or_create
#pragma once
#include <cstdint>

struct ClientConfig {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t restype;
    int32_t kbd;
    int32_t mouse;
    float mouse_sensitivity;
    int32_t joystick;
    int32_t fullscreen;
    int32_t cleartype;
    char server_ip[64];
};

extern const char* const CONFIG_FILE_NAME;
extern const char default_config_text[];

bool config_open();
bool config_reload();
void config_read_values();
void config_store_values();
bool config_save();
void config_close();
ClientConfig* config_get();
bool config_write_default_file();
ClientConfig* config_open_or_create();
