/* A host built against the installed library, linked the usual way. */
#include <stdio.h>

#include "glanboxmsghandle.h"

int main(void) {
    char out[8] = "x";
    /* Refused before anything is sent: a null URL. */
    int refused = PostCurl(NULL, "{}", 0, NULL, NULL, out, (int)sizeof out);
    if (refused != 43) {
        fprintf(stderr, "PostCurl gave %d, not 43\n", refused);
        return 1;
    }
    if (!Init()) {
        fprintf(stderr, "Init failed\n");
        return 1;
    }
    UnInit();
    printf("host ran against GlanboxMsgHandle\n");
    return 0;
}
