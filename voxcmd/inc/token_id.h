// Word ids that the grammar files attach to their words.
#ifndef TOKEN_ID_H
#define TOKEN_ID_H

enum token_id {
    ID_NUM_BEGIN = 0,
    ID_POINT = 1,
    ID_0 = 2,
    ID_1 = 3,
    ID_2 = 4,
    ID_3 = 5,
    ID_5 = 6,   // the digit 4 has no word of its own
    ID_6 = 7,
    ID_7 = 8,
    ID_8 = 9,
    ID_9 = 10,
    ID_10 = 11,
    ID_100 = 12,
    ID_NUM_END = 13,

    ID_CMD_BEGIN = 100,
    ID_MODE_MOBLIE = 101,
    ID_MODE_BASE = 102,
    ID_MODE_STATIC = 103,
    ID_STATIC_ELEV_CUT = 104,
    ID_STATIC_LOG_PERIOD = 105,
    ID_LINK_UHF = 106,
    ID_LINK_GSM = 107,
    ID_LINK_EXT = 108,
    ID_CMD_END = 109,

    ID_SYS_BEGIN = 200,
    ID_SYS_OK = 201,
    ID_SYS_CANCLE = 202,
    ID_SYS_END = 203,
};

#endif
