/* A host in a parent project: probes FILE EDITION pairs and says whether it
 * was built against the static library (EDPROBE_STATIC, from the target). */
#include <edprobe.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    int i, status = 0;
#ifdef EDPROBE_STATIC
    puts("host: static edprobe");
#else
    puts("host: shared edprobe");
#endif
    for (i = 1; i + 1 < argc; i += 2) {
        int32_t edition = -1;
        int32_t result = edprobe(argv[i], &edition);
        printf("host: %s: edition %d, returned %d\n", argv[i], (int)edition, (int)result);
        if (result != 0 || edition != atoi(argv[i + 1])) status = 3;
    }
    return status;
}
