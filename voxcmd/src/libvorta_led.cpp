/*
 * Sets LED attributes by writing text to files under the LED class directory: LEDSetTrigger and
 * LEDSetNone choose the attribute, the path is built from it and the LED's name, and a failure
 * comes back as -1.
 */
#include "libvorta_led.h"

#include <cstdio>

static const char led_class_path[] = "/sys/class/leds/";

// every write opens, writes and closes its own file
static int LEDSetAttr(const char *file, const char *value) {
    FILE *f = fopen(file, "w");
    if (!f)
        return -1;
    int ret = 0;
    // The flush pushes the buffered text out here, so a value the driver refuses shows up as an
    // error.
    if (fputs(value, f) == EOF || fputs("\n", f) == EOF || fflush(f) == EOF)
        ret = -1;
    if (fclose(f) == EOF)
        ret = -1;
    return ret;
}

static int LEDGetAttr(const char *, char *, int) { return 0; }

static int LEDSetNamedAttr(const char *name, const char *attr, const char *value) {
    char path[4096];
    // snprintf returns the length it needed, so 4096 or more means a cut path, which is not
    // opened.
    if (snprintf(path, sizeof path, "%s%s/%s", led_class_path, name, attr) >= (int)sizeof path)
        return -1;
    return LEDSetAttr(path, value);
}

int LEDSetTrigger(const char *name, const char *trigger) { return LEDSetNamedAttr(name, "trigger", trigger); }

int LEDSetNone(const char *name, const char *value) { return LEDSetNamedAttr(name, "brightness", value); }

int LEDGetNone(const char *, char *) { return LEDGetAttr(nullptr, nullptr, 0); }

int LEDSetTimer(const char *, int, int) { return 0; }

int LEDGetTimer(const char *, int *, int *) { return 0; }
