// The codings of the site's answers, made by zlib as web servers make them.

#include "api/content_coding.h"

#include <gtest/gtest.h>

#include <string>

#include "support/deflate.h"

namespace ombrix::api {
namespace {

using testing::raw_deflate;
using testing::zlib_wrapped;

// Coding names are matched without regard to case or outer spaces, and an empty name means an
// unchanged body. The body under "deflate" may be a zlib stream, a raw one or even gzip, so the
// decoder must tell them apart by content.
TEST(ContentCoding, ReadsEveryCodingItAnnounces) {
    const std::string document(5000, 'x');
    struct Case {
        const char* coding;
        std::string body;
    };
    const Case cases[] = {
        {"", document},
        {"identity", document},
        {"gzip", gzip(document)},
        {" GZip ", gzip(document)},
        {"x-gzip", gzip(document)},
        {"deflate", zlib_wrapped(document)},
        {"deflate", raw_deflate(document)},
        {"Deflate", raw_deflate(document)},
        {"deflate", gzip(document)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coding);
        EXPECT_EQ(decode(c.coding, c.body), document);
    }
    EXPECT_EQ(kAcceptedCodings, "gzip, deflate");
}

// Damaged input must give nothing rather than the part that could be read. The cut zlib body loses
// 3 bytes of its 4-byte checksum, so all the data is there and it is still refused.
TEST(ContentCoding, RefusesWhatItCannotReadWhole) {
    const std::string document = R"({"token_status":"active"})";
    const auto wrapped = zlib_wrapped(document);
    const auto raw = raw_deflate(document);
    struct Case {
        const char* what;
        const char* coding;
        std::string body;
    };
    const Case cases[] = {
        {"an unknown coding", "br", document},
        {"two codings", "gzip, gzip", gzip(gzip(document))},
        {"a plain body called gzip", "gzip", document},
        {"a deflate body called gzip", "gzip", wrapped},
        {"a cut gzip body", "gzip", gzip(document).substr(0, 12)},
        {"a cut zlib body", "deflate", wrapped.substr(0, wrapped.size() - 3)},
        {"a cut raw body", "deflate", raw.substr(0, raw.size() / 2)},
        {"bytes after the stream", "deflate", wrapped + "junk"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.coding, c.body), std::nullopt) << c.what;
    }
    // An empty body is no failure, even under a coding whose shortest stream is not empty.
    EXPECT_EQ(decode("gzip", ""), "");
}

}  // namespace
}  // namespace ombrix::api
