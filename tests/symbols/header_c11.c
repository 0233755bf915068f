/* The public header as a C11 host sees it: it must compile cleanly and give
 * the same record layout as in C++. */
#include "glanboxmsghandle.h"

#include <stddef.h>

struct CHeaderFacts {
    size_t unitSize;
    size_t recordSize;
    size_t valueOffset;
    int boolIsOneByte;
};

struct CHeaderFacts glanbox_c_header_facts(void);

struct CHeaderFacts glanbox_c_header_facts(void) {
    /* Every export's type as C spells it. */
    bool (*init)(void) = 0;
    void (*unInit)(void) = 0;
    int (*postCurl)(const char*, const char*, int, const char* const*, const char* const*, char*, int) = 0;
    int (*postCurlS)(const GLANBOX_WCHAR*, const GLANBOX_WCHAR*, const HeaderPairW*, int, GLANBOX_WCHAR*, int*) = 0;
    int64_t (*getOutSize)(const GLANBOX_WCHAR*, GLANBOX_WCHAR*, int) = 0;
    (void)init; (void)unInit; (void)postCurl; (void)postCurlS; (void)getOutSize;
    /* News: the records' layout is checked by the header's own static asserts. */
    bool (*newsQuery)(const ST_NewsQuery*, char*, int) = 0;
    bool (*feedBack)(const ST_FeedBack*, char*, int) = 0;
    bool (*saveChannels)(const int*, int, const int*, int, char*, int) = 0;
    bool (*saveIdList)(int, const ST_CardIDs*, int, char*, int) = 0;
    /* Unevaluated: the declarations are type-checked, no symbol is taken. */
    (void)sizeof(newsQuery = NewsQueryCardList);
    (void)sizeof(newsQuery = NewsVideoQueryCardList);
    (void)sizeof(feedBack = FeedBackReport);
    (void)sizeof(saveChannels = SaveNewsChannels);
    (void)sizeof(saveIdList = SaveNewsIdList);
    (void)newsQuery; (void)feedBack; (void)saveChannels; (void)saveIdList;
    struct CHeaderFacts facts = {sizeof(GLANBOX_WCHAR), sizeof(HeaderPairW),
                                 offsetof(HeaderPairW, value), sizeof(bool) == 1};
    return facts;
}

/* The host-fact and service-post exports as C spells them; the header's own
 * static assertions check the UserInfo record in C as they do in C++. */
void glanbox_c_host_export_types(void);

void glanbox_c_host_export_types(void) {
    bool (*getUserInfo)(UserInfo*) = 0;
    int32_t (*loginStatus)(void) = 0;
    void (*setFixedRegion)(bool) = 0;
    int (*queryRegionAndLang)(char*, int, char*, int) = 0;
    int (*postToGlanbox)(const GLANBOX_WCHAR*, const GLANBOX_WCHAR*, GLANBOX_WCHAR*, int*) = 0;
    bool (*fixedInfo)(GLANBOX_WCHAR*, int) = 0;
    bool (*systemStatus)(int32_t) = 0;
    (void)getUserInfo; (void)loginStatus; (void)setFixedRegion; (void)queryRegionAndLang;
    (void)postToGlanbox; (void)fixedInfo; (void)systemStatus;
}
