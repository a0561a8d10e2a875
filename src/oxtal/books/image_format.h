// image_format.h - record tags of book images and their fixed sizes.
// Internal to the image reader, writer and listing.
#pragma once

#include <cstdint>

namespace ox {

enum ImageTag : uint8_t {
    TAG_VERSION = 1,
    TAG_BOOK_NAME = 2,
    TAG_STRING_BLOB = 3,
    TAG_NAME_BLOB = 4,
    TAG_NAME_COUNT = 5,
    TAG_NAME_OFFSET = 6,
    TAG_STRING_COUNT = 7,
    TAG_STRING_OFFSET = 8,
    TAG_GLOBAL_COUNT = 9,
    TAG_GLOBAL = 10,
    TAG_INIT_COUNT = 11,
    TAG_INIT_NODE = 12,
    TAG_PARAM_COUNT = 13,
    TAG_PARAM = 14,
    TAG_FUNCTION_COUNT = 15,
    TAG_FUNCTION = 16,
    TAG_CODE_OFFSET = 17,
    TAG_FUNC_PARAM_COUNT = 18,
    TAG_LOCAL_COUNT = 19,
    TAG_FUNC_PARAM_NAME = 20,
    TAG_FUNC_PARAM_POS = 21,
    TAG_LOCAL_NAME = 22,
    TAG_LOCAL_SLOT = 23,
    TAG_LINE_COUNT = 24,
    TAG_LINE = 25,
    TAG_LINE_POSITION = 26,
    TAG_CODE_BYTES = 27,
    TAG_PERMANENT = 28,
    TAG_ERROR_LABEL = 29,
    TAG_LIBRARY_COUNT = 30,
    TAG_LIBRARY = 31,
};

// The library record's name for the default library.
inline constexpr uint32_t ImageDefaultLibrary = 0xFFFF;

}  // namespace ox
