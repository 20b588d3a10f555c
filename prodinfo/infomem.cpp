/*
 * Maps each field of the information memory to one ranged transfer with a fixed id and length. Two
 * conventions for results live side by side: most accessors hand on the link's result, where a
 * good read is 0 and a failure negative, while those that go through counted give the length for
 * success and 0 for failure. A caller must therefore know which kind it is testing.
 */
#include "infomem.h"

#include <cstdio>

#include "tiny.h"

namespace {

const uint8_t *bytes(const char *text)
{
    return reinterpret_cast<const uint8_t *>(text);
}

// The counted fields report the bytes moved, and 0 for none.
int counted(int result, size_t len)
{
    // A good read comes back as 0, so the length has to be supplied here; for a 2-byte field
    // success gives 2 and failure 0.
    return result < 0 ? 0 : static_cast<int>(len);
}

// Cuts a request to the size of the area instead of refusing it: 60 bytes print a message and
// become 58. op and verb only word that message.
size_t user_area_len(const char *op, const char *verb, size_t n)
{
    if (n <= INFO_USER_AREA_LEN)
        return n;
    printf("%s %s more data(%zu bytes) than available(%zu bytes)!\n", op, verb, n, INFO_USER_AREA_LEN);
    return INFO_USER_AREA_LEN;
}

}  // namespace

int get_info_byte0(uint8_t *buffer) { return tiny_read_range(INFO_BYTE0_ID, buffer, 1); }
int set_info_byte0(const uint8_t *data) { return tiny_write_range(INFO_BYTE0_ID, data, 1); }

int get_sn(char *buffer)
{
    int r = tiny_read_range(INFO_SN_ID, reinterpret_cast<uint8_t *>(buffer), INFO_SN_LEN);
    // Set even when the read failed, so the buffer needs INFO_SN_LEN + 1 bytes.
    buffer[INFO_SN_LEN] = '\0';
    return r;
}

// The length is fixed at 8 whatever the text holds, so data must supply 8 bytes; a terminator
// after them is not sent.
int set_sn(const char *data) { return tiny_write_range(INFO_SN_ID, bytes(data), INFO_SN_LEN); }

int get_area17(uint8_t *buffer) { return tiny_read_range(INFO_AREA17_ID, buffer, INFO_AREA17_LEN); }
int set_area17(const uint8_t *data) { return tiny_write_range(INFO_AREA17_ID, data, INFO_AREA17_LEN); }

int get_area61(uint8_t *buffer)
{
    return counted(tiny_read_range(INFO_AREA61_ID, buffer, INFO_AREA61_LEN), INFO_AREA61_LEN);
}

int set_area61(const uint8_t *data)
{
    return counted(tiny_write_range(INFO_AREA61_ID, data, INFO_AREA61_LEN), INFO_AREA61_LEN);
}

int get_adc_8v(uint8_t *buffer) { return counted(tiny_read_range(INFO_ADC_8V_ID, buffer, INFO_ADC_LEN), INFO_ADC_LEN); }
int set_adc_8v(const uint8_t *data) { return counted(tiny_write_range(INFO_ADC_8V_ID, data, INFO_ADC_LEN), INFO_ADC_LEN); }
int get_adc_12v(uint8_t *buffer) { return counted(tiny_read_range(INFO_ADC_12V_ID, buffer, INFO_ADC_LEN), INFO_ADC_LEN); }
int set_adc_12v(const uint8_t *data) { return counted(tiny_write_range(INFO_ADC_12V_ID, data, INFO_ADC_LEN), INFO_ADC_LEN); }

int get_language(uint8_t *buffer) { return tiny_read_range(INFO_LANGUAGE_ID, buffer, 1); }
int set_language(const uint8_t *data) { return tiny_write_range(INFO_LANGUAGE_ID, data, 1); }

int get_field116(uint8_t *buffer) { return tiny_read_range(INFO_FIELD116_ID, buffer, 1); }

// The field is cleared before the new value goes in. Only the second write decides the result.
int set_field116(uint8_t value)
{
    const uint8_t zero = 0;
    tiny_write_range(INFO_FIELD116_ID, &zero, 1);
    return tiny_write_range(INFO_FIELD116_ID, &value, 1);
}

int get_mac(char *buffer) { return tiny_read_range(INFO_MAC_ID, reinterpret_cast<uint8_t *>(buffer), INFO_MAC_LEN); }
// Hands over 20 bytes regardless of where the text ends, so a shorter string must sit in a buffer
// of that size.
int set_mac(const char *data) { return tiny_write_range(INFO_MAC_ID, bytes(data), INFO_MAC_LEN); }

int get_boot_marker(uint8_t *buffer) { return tiny_read_range(INFO_BOOT_MARKER_ID, buffer, INFO_BOOT_MARKER_LEN); }
int set_boot_marker(const uint8_t *data) { return tiny_write_range(INFO_BOOT_MARKER_ID, data, INFO_BOOT_MARKER_LEN); }

int read_user_area(uint8_t *buffer, size_t n)
{
    return tiny_read_range(INFO_USER_AREA_ID, buffer, user_area_len("read_user_area", "request", n));
}

// After a cut the result is the shortened count, so a caller can detect it by comparing with n.
int write_user_area(const uint8_t *data, size_t n)
{
    return tiny_write_range(INFO_USER_AREA_ID, data, user_area_len("write_user_area", "update", n));
}

// Any readable field would show that the link works; the mask read here is thrown away and only
// the result counts.
int tiny_probe()
{
    uint8_t mask[2];
    return tiny_read_range(INFO_EDITION_ID, mask, sizeof mask);
}

int lowest_set_bit(uint32_t value)
{
    // Scans upward, so 0x0C gives 2. The unsigned 1u keeps the shift to bit 31 well defined.
    for (int bit = 0; bit < 32; ++bit)
        if (value & (1u << bit))
            return bit;
    return -1;
}
