// Product information: which edition a board is and which optional
// functions it has, kept in two masks with a backup in the user area.
#pragma once

#include <cstdint>

#include "infomem.h"

struct product_info {
    uint32_t edition_mask;  // the 16 bits of ids 55-56
    uint32_t feature_mask;  // ids 57-60
    char sn[INFO_SN_LEN + 1];
};

constexpr int EDITION_UNKNOWN = 9;

// Index into the edition names: the lowest set bit, 9 for none or from
// bit 9 up. 0 (an odd mask) means the information is lost.
int product_edition_index(uint32_t edition_mask);
const char *product_edition_name(int index);
// Prints the supported functions of `feature_mask` as the printout does.
void print_features(uint32_t feature_mask);
const char *language_name(uint8_t language);

// Ends the process with status -1 when the edition information is lost.
void print_product_info(product_info info);
int write_product_info(product_info info);   // 6, or -1
void read_product_info(product_info *info);
void print_device_info();
