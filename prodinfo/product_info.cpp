/*
 * Keeps the edition and feature masks together with a 6-byte backup at the start of the user area,
 * and prints them in readable form. Writing stores both copies; reading takes the main fields and,
 * when a mask comes back as 0, copies the backup over them and reads once more. An edition mask
 * with bit 0 set ends the process during printing, so reading does not always return.
 */
#include "product_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tiny.h"

namespace {

constexpr const char *EDITIONS[10] = {
    "Standard",       // never printed: bit 0 marks lost information
    "Professional",
    "Network",
    "Lite",
    "Network-CDMA",
    "unknown",
    "Taviro",
    "Taviro Mini",
    "Taviro Rover",
    "unknown",
};

struct feature {
    int32_t flag;
    const char *text;
};

// Printed in this order, not by bit value. The entry with flag -1 ends the list, which is why flag
// is signed.
constexpr feature FEATURES[] = {
    {0x100, "PPP"},
    {0x08, "3G"},
    {0x02, "LBS"},
    {0x01, "DIY_VOICE"},
    {0x20, "REMOTE_NOTIFICATION"},
    {0x10, "REMOTE_CONNECT"},
    {0x40, "REMOTE_UPGRADE"},
    {0x80, "REMOTE_CONFIG"},
    {0x04, "DATA_DOWNLOAD"},
    {-1, nullptr},
};

constexpr const char *LANGUAGES[4] = {"mute", "Chinese", "English", "User"};

constexpr size_t BACKUP_LEN = 6;  // the bytes of ids 55-60

// Least significant byte first: {0x34, 0x12} gives 0x1234. n is at most 4.
uint32_t le(const uint8_t *b, size_t n)
{
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;)
        v = v << 8 | b[i];
    return v;
}

void put_le(uint8_t *b, uint32_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i, v >>= 8)
        b[i] = static_cast<uint8_t>(v);
}

// A failed read and an empty mask both give 0, so either one sends read_product_info to the
// backup.
uint32_t read_mask(uint8_t id, size_t n)
{
    uint8_t b[4] = {};
    if (tiny_read_range(id, b, n) < 0)
        return 0;
    return le(b, n);
}

// Writes the backup of both masks back to ids 55-60.
void restore_masks()
{
    uint8_t backup[BACKUP_LEN];
    // If the backup cannot be read, the masks are left as they are.
    if (read_user_area(backup, sizeof backup) == 0)
        tiny_write_range(INFO_EDITION_ID, backup, sizeof backup);
}

void rule(int n)
{
    for (int i = 0; i < n; ++i)
        putchar('-');
    putchar('\n');
}

}  // namespace

int product_edition_index(uint32_t edition_mask)
{
    // The lowest bit wins when several are set: 0x06 gives 1, Professional.
    int bit = lowest_set_bit(edition_mask);
    if (bit < 0 || bit >= EDITION_UNKNOWN)
        return EDITION_UNKNOWN;
    return bit;
}

const char *product_edition_name(int index)
{
    return index >= 0 && index <= EDITION_UNKNOWN ? EDITIONS[index] : EDITIONS[EDITION_UNKNOWN];
}

void print_features(uint32_t feature_mask)
{
    int printed = 0;
    for (const feature *f = FEATURES; f->flag != -1; ++f) {
        if (!(feature_mask & static_cast<uint32_t>(f->flag)))
            continue;
        printf("| %s ", f->text);
        // Five names to a row; with all nine set the rows hold five and four.
        if (++printed % 5 == 0)
            printf("\n");
    }
    printf("\n");
}

const char *language_name(uint8_t language)
{
    return language < 4 ? LANGUAGES[language] : "unknown";
}

void print_product_info(product_info info)
{
    int index = product_edition_index(info.edition_mask);
    if (index == 0) {
        printf("Critical error: Product info lost< function:%u >!!!!\n", info.edition_mask);
        exit(-1);
    }
    printf("Product Info:\n");
    printf("Edition:%s\n", product_edition_name(index));
    printf("Supported Functions:\n");
    print_features(info.feature_mask);
}

int write_product_info(product_info info)
{
    // Same layout as ids 55-60, so restore_masks can write it back in one transfer. Edition 0x0002
    // with features 0x0109 becomes 02 00 09 01 00 00.
    uint8_t backup[BACKUP_LEN];
    put_le(backup, info.edition_mask & 0xFFFF, 2);
    put_le(backup + 2, info.feature_mask, 4);
    int edition = tiny_write_range(INFO_EDITION_ID, backup, 2);
    int features = tiny_write_range(INFO_FEATURE_ID, backup + 2, 4);
    write_user_area(backup, sizeof backup);
    // The result rests on the two mask writes; that of the backup does not enter into it.
    return edition >= 0 && features >= 0 ? static_cast<int>(BACKUP_LEN) : -1;
}

void read_product_info(product_info *info)
{
    info->edition_mask = read_mask(INFO_EDITION_ID, 2);
    if (info->edition_mask == 0) {
        restore_masks();
        info->edition_mask = read_mask(INFO_EDITION_ID, 2);
    }
    info->feature_mask = read_mask(INFO_FEATURE_ID, 4);
    // A board without optional functions also has 0 here; its backup then holds the same 0 and the
    // second read changes nothing.
    if (info->feature_mask == 0) {
        restore_masks();
        info->feature_mask = read_mask(INFO_FEATURE_ID, 4);
    }
    get_sn(info->sn);
    print_product_info(*info);
}

void print_device_info()
{
    // Zeroed beforehand because the results of the reads below are not checked.
    char sn[INFO_SN_LEN + 1] = {};
    char mac[INFO_MAC_LEN] = {};
    uint8_t language = 0;
    uint8_t adc_8v[INFO_ADC_LEN] = {};
    uint8_t adc_12v[INFO_ADC_LEN] = {};
    get_sn(sn);
    get_mac(mac);
    get_language(&language);
    get_adc_8v(adc_8v);
    get_adc_12v(adc_12v);

    printf("\n");
    rule(51);
    product_info info{};
    // Prints the edition and functions itself, ahead of the lines below; if the edition is lost,
    // those lines never appear.
    read_product_info(&info);
    printf("sn          : %s\n", sn);
    // The precision stops printf at 20 characters, since a full field has no terminator.
    printf("mac         : %.*s\n", static_cast<int>(INFO_MAC_LEN), mac);
    printf("language    : %s\n", language_name(language));
    printf("adc_8v      : %u\n", static_cast<unsigned>(le(adc_8v, INFO_ADC_LEN)));
    printf("adc_12v     : %u\n", static_cast<unsigned>(le(adc_12v, INFO_ADC_LEN)));
    rule(52);
}
