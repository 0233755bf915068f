/* A host that reads JSON with cJSON, built with nothing but the library's
 * pkg-config line or its CMake package: the cJSON it links is the one the
 * library uses. */
#include <stdio.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "glanboxmsghandle.h"

int main(void) {
    cJSON* answer = cJSON_Parse("{\"resultCode\":\"0000000000\",\"cards\":[1,2,3]}");
    if (answer == NULL) {
        fprintf(stderr, "cJSON_Parse failed\n");
        return 1;
    }
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(answer, "resultCode");
    const cJSON* cards = cJSON_GetObjectItemCaseSensitive(answer, "cards");
    int ok = cJSON_IsString(code) && strcmp(code->valuestring, "0000000000") == 0 &&
             cJSON_GetArraySize(cards) == 3;
    cJSON_Delete(answer);
    char version[32] = "";
    ok = ok && GetGlanboxVersion(version, (int)sizeof version) == 0;
    printf("cJSON %s read the answer: %s; library %s\n", cJSON_Version(), ok ? "yes" : "no", version);
    return ok ? 0 : 1;
}
