// LED class attributes in sysfs.
#ifndef LIBVORTA_LED_H
#define LIBVORTA_LED_H

// Each call picks its LED by name; the getters hand back what they read through their pointer
// arguments.
int LEDSetTrigger(const char *name, const char *trigger);
int LEDSetNone(const char *name, const char *value);
int LEDGetNone(const char *name, char *value);
int LEDSetTimer(const char *name, int delay_on, int delay_off);
int LEDGetTimer(const char *name, int *delay_on, int *delay_off);

#endif
