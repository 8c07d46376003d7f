/* bft8_check bound by name from the built shared library, as the application binds it. */
#include <dlfcn.h>
#include <stdio.h>

typedef int (*check_fn)(const char*);

/* Texts that can be sent, among them every example text of the message formats. */
static const char* const accepted[] = {
        "CQ AA1AA FN42",
        "AA1AA AB2CD R-15",
        "AB2CD AA1AA RR73",
        "CQ DX AA1AA FN42",
        "AA1AA AB2CD/P FN42",
        "CQ PJ4/AB2CD",
        "TNX 73 GL",
        "",
        "CQ  AA1AA FN42",
        "CQ 007 AA1AA",
        "CQ 12 AA1AA",
        "CQ DX PJ4/AB2CD FN42",
        "CQ AB2CD/P",
        "AA1AA/R AB2CD/P",
        "AA1AA/P AB2CD",
        "PJ4/AB2CD AA1AA 73",
        "PJ4/AB2CD/P AA1AA",
        "AA1AA PJ4/AB2CD/P",
        "AA1AA AB2CD FN42AB",
        "AA1AA AB2CD HELLO",
        "AA1AA AB2CD RR72",
        "AA1AA AB2CD RX",
        "HELLO WORLD",
        "TNX FOR QSO",
        " AA1AA AB2CD",
        "TNX 73 GL 599",
        "AA1AA ABCDEFGHIJKLMNO",
        "PJ4/AB2CD <AA1AA> 73",
        "AA1AA/P AB2CD/R",
        "AA1AA AB2CD -35",
        "AA1AA AB2CD R400",
        "CQ 3XA1ABC",
        "CQ 3DA0ABC",
};

/* Texts that cannot: lower case, a bracketed first callsign, too long for free text, and the
 * forms that only the unpacker writes (a bracketed hashed first callsign, telemetry). */
static const char* const refused[] = {
        "CQ dx AA1AA FN42",     "cq AA1AA FN42",  "<AA1AA> PJ4/AB2CD 73",
        "AA1AA AB2CD R FN42",   "TNX 73 GL 5999", "<PJ4/AB2CD> AA1AA RR73",
        "<...> PJ4/AB2CD RR73", "<...> AB2CD/R",  "7FFFFFFFFFFFFFFFFF",
        "000000000000000001",   "AA1AA a",
};

int main(void) {
    void* library = dlopen(BFT8_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", BFT8_LIBRARY_PATH, dlerror());
        return 1;
    }
    check_fn check = (check_fn)dlsym(library, "bft8_check");
    if (check == NULL) {
        fprintf(stderr, "bft8_check not exported: %s\n", dlerror());
        return 1;
    }

    int passed = 0;
    int failed = 0;
    for (size_t i = 0; i < sizeof accepted / sizeof accepted[0]; ++i) {
        if (check(accepted[i]) == 1)
            ++passed;
        else {
            ++failed;
            fprintf(stderr, "bft8_check(\"%s\") should be 1\n", accepted[i]);
        }
    }
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        if (check(refused[i]) == 0)
            ++passed;
        else {
            ++failed;
            fprintf(stderr, "bft8_check(\"%s\") should be 0\n", refused[i]);
        }
    }
    if (check(NULL) == 0)
        ++passed;
    else {
        ++failed;
        fprintf(stderr, "bft8_check(NULL) should be 0\n");
    }

    printf("%d passed, %d failed\n", passed, failed);
    dlclose(library);
    return failed == 0 ? 0 : 1;
}
