// The microcontroller's information memory: where each field lies and the
// typed accessors the rest of the program reads and writes it through.
// Every accessor moves its field with the ranged transfers of the link.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t INFO_BYTE0_ID = 0;
constexpr uint8_t INFO_SN_ID = 1;
constexpr size_t INFO_SN_LEN = 8;            // ASCII, no terminator stored
constexpr uint8_t INFO_AREA17_ID = 17;
constexpr size_t INFO_AREA17_LEN = 24;
constexpr uint8_t INFO_EDITION_ID = 55;      // edition_mask, 2 bytes
constexpr uint8_t INFO_FEATURE_ID = 57;      // feature_mask, 4 bytes
constexpr uint8_t INFO_AREA61_ID = 61;
constexpr size_t INFO_AREA61_LEN = 50;
constexpr uint8_t INFO_ADC_8V_ID = 111;
constexpr uint8_t INFO_ADC_12V_ID = 113;
constexpr size_t INFO_ADC_LEN = 2;
constexpr uint8_t INFO_LANGUAGE_ID = 115;    // 0 mute, 1 Chinese, 2 English, 3 User
constexpr uint8_t INFO_FIELD116_ID = 116;
constexpr uint8_t INFO_MAC_ID = 117;
constexpr size_t INFO_MAC_LEN = 20;          // text, not terminated when full
constexpr uint8_t INFO_BOOT_MARKER_ID = 137;
constexpr size_t INFO_BOOT_MARKER_LEN = 2;
constexpr uint8_t BOOT_MARKER[INFO_BOOT_MARKER_LEN] = {0x55, 0xAA};
constexpr uint8_t INFO_USER_AREA_ID = 141;
constexpr size_t INFO_USER_AREA_LEN = 58;

int get_info_byte0(uint8_t *buffer);        // 0, or -1
int set_info_byte0(const uint8_t *data);    // 1, or -1
int get_sn(char *buffer);                   // 0, or -1; buffer of 9, always terminated
int set_sn(const char *data);               // 8, or -1
int get_area17(uint8_t *buffer);            // 0, or -1
int set_area17(const uint8_t *data);        // 24, or -1
int get_area61(uint8_t *buffer);            // 50, or 0
int set_area61(const uint8_t *data);        // 50, or 0
int get_adc_8v(uint8_t *buffer);            // 2, or 0
int set_adc_8v(const uint8_t *data);        // 2, or 0
int get_adc_12v(uint8_t *buffer);           // 2, or 0
int set_adc_12v(const uint8_t *data);       // 2, or 0
int get_language(uint8_t *buffer);          // 0, or -1
int set_language(const uint8_t *data);      // 1, or -1
int get_field116(uint8_t *buffer);          // 0, or -1
int set_field116(uint8_t value);            // 1, or -1
int get_mac(char *buffer);                  // 0, or -1; 20 bytes, no terminator added
int set_mac(const char *data);              // 20, or -1
int get_boot_marker(uint8_t *buffer);       // 0, or -1
int set_boot_marker(const uint8_t *data);   // 2, or -1
int read_user_area(uint8_t *buffer, size_t n);       // 0, or -1
int write_user_area(const uint8_t *data, size_t n);  // bytes written, or -1
int tiny_probe();                           // 0 when the microcontroller answers, or -1

// Position 0-31 of the lowest set bit; -1 for 0.
int lowest_set_bit(uint32_t value);
