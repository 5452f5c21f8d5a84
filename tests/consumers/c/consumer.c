/* A C host built through pkg-config against an installed veltra: encodes a
 * device control command, wraps it as Android manufacturer data in radio
 * frame mode, decodes it back and prints the report. */
#include <veltra/veltra.h>

#include <stdio.h>
#include <stdlib.h>

int main(void) {
    static const uint8_t network_key[4] = {0x11, 0x22, 0x33, 0x44};
    static const uint8_t on[1] = {0x01};
    uint8_t frame[22];
    uint8_t data[26] = {0xf0, 0xff}; /* company identifier, low byte first */
    char *report;
    int len;

    veltra_variable_init(network_key, 1);
    len = veltra_device_control(0x0123, on, 1, frame, sizeof frame, 0);
    if (len != 16) return 1;
    if (veltra_android_drv_pkt(frame, (uint8_t)len, data + 2, VELTRA_PKT_RADIO) != 24) return 1;

    report = veltra_upload_parse(data, (int)sizeof data);
    if (report == NULL) return 1;
    printf("report: %s\n", report);
    veltra_free(report);
    printf("version: %s\n", veltra_version());
    return 0;
}
