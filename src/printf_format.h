// Lets the compiler check printf-style arguments against their format.
#pragma once

#if defined(__GNUC__)
#define ORVIX_PRINTF_FORMAT(format_index, first_arg) \
    __attribute__((format(printf, format_index, first_arg)))
#else
#define ORVIX_PRINTF_FORMAT(format_index, first_arg)
#endif
