// Start banner with the date and time of the build.
#pragma once

#include <cstdio>

void PrintfBuildTime(const char *program, const char *version);
// The banner for given texts in the compiler's __DATE__ and __TIME__ forms
void print_build_time(FILE *out, const char *program, const char *version, const char *date, const char *time);
