/* Builds a discovery and a configuration frame and wraps each for a Linux and
 * an Android BLE stack, in radio frame mode and behind the A5 5A marker. */
#include <veltra/veltra.h>

#include <stdio.h>

/* The label is padded to 26 columns so that the hex texts line up; a longer label is printed whole
   and pushes its bytes to the right. A len of zero prints the label alone. */
static void print_hex(const char *label, const uint8_t *bytes, int len) {
    int i;
    printf("%-26s", label);
    for (i = 0; i < len; ++i)
        printf("%02x", bytes[i]);
    printf("\n");
}

static int wrap(const char *name, const uint8_t *body, int body_len) {
    static const uint8_t modes[2] = {VELTRA_PKT_RADIO, VELTRA_PKT_A55A};
    static const char *const mode_names[2] = {"radio", "a55a"};
    uint8_t linux_pkt[32];
    uint8_t android_pkt[24];
    char label[64];
    int m;
    print_hex(name, body, body_len);
    for (m = 0; m < 2; ++m) {
        int n = veltra_linux_drv_pkt(body, (uint8_t)body_len, linux_pkt, modes[m]);
        int k = veltra_android_drv_pkt(body, (uint8_t)body_len, android_pkt, modes[m]);
        /* Both packets of a mode are built before either is printed, so a zero length from one
           drops the pair and makes the program exit with 1. */
        if (n == 0 || k == 0) return 1;
        snprintf(label, sizeof label, "  linux %s:", mode_names[m]);
        print_hex(label, linux_pkt, n);
        snprintf(label, sizeof label, "  android %s:", mode_names[m]);
        print_hex(label, android_pkt, k);
    }
    return 0;
}

int main(void) {
    static const uint8_t network_key[4] = {0x11, 0x22, 0x33, 0x44};
    static const uint8_t did[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    uint8_t frame[22];
    int len;

    veltra_variable_init(network_key, 1);

    len = veltra_discover_device(frame, sizeof frame);
    /* The sign is tested before wrap, which narrows the length to one byte: -1 would reach the
       packet functions as 255. */
    if (len < 0 || wrap("discovery frame:", frame, len) != 0) return 1;

    len = veltra_device_config(did, 0x0042, 1, NULL, frame, sizeof frame);
    if (len < 0 || wrap("configuration frame:", frame, len) != 0) return 1;
    return 0;
}
