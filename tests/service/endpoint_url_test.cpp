// The endpoint URL parser: the normalised text of http and https URLs, the
// parts the endpoint rule looks at, and the loopback hosts.
#include <gtest/gtest.h>

#include <string>

#include "service/endpoint_url.h"

namespace kavrin::service {
namespace {

// Inputs with a text must parse to exactly that text, and those without one must be refused.
// Several spellings of one address share a result, so code that looks at the host sees a single
// form.
TEST(EndpointUrl, NormalisedTexts) {
  struct Case {
    std::string input;
    std::optional<std::string> text;
  } cases[] = {
      {"https://svc.example", "https://svc.example/"},
      {"  https://svc.example/  ", "https://svc.example/"},
      {"ht\ttps://svc.ex\nample/", "https://svc.example/"},
      {"https:svc.example", "https://svc.example/"},
      {"https:\\\\svc.example\\", "https://svc.example/"},
      {"https://svc.example.:443/", "https://svc.example./"},
      {"https://%53vc.example/", "https://svc.example/"},
      {"http://127.1", "http://127.0.0.1/"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"https://[::1]:443/", "https://[::1]/"},
      {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]/"},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https://[1:0:0:2:0:0:3:4]/", "https://[1::2:0:0:3:4]/"},
      {"https://[::ffff:127.0.0.1]/", "https://[::ffff:7f00:1]/"},
      {"https://[::]/", "https://[::]/"},
      {"https://h/a/./b/../c", "https://h/a/c"},
      {"https://h/%2e%2E", "https://h/"},
      {"https://h/a b", "https://h/a%20b"},
      {"https://h/?q#f", "https://h/?q#f"},
      {"https://h:/", "https://h/"},
      {"https://a@b@h/", "https://a%40b@h/"},
      {"https://h:65536/", std::nullopt},
      {"https://h:1a/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      {"https://[1::2::3]/", std::nullopt},
      {"https://1.2.3.4.5/", std::nullopt},
      {"https://0x100000000/", std::nullopt},
      {"https://foo.09/", std::nullopt},
      {"https://h%20x/", std::nullopt},
      {"https://h<x/", std::nullopt},
      {"https://@/", std::nullopt},
      {"https://", std::nullopt},
      {"mailto:a@b", std::nullopt},
      {"file:///etc", std::nullopt},
      {"svc.example", std::nullopt},
      {"1https://h/", std::nullopt},
  };
  for (const Case& c : cases) {
    auto url = parse_endpoint_url(c.input);
    if (!c.text) {
      // The message is evaluated only when the expectation fails, which is when url holds a value
      // to print.
      EXPECT_FALSE(url.has_value()) << c.input << " -> " << url->text();
    } else {
      ASSERT_TRUE(url.has_value()) << c.input;
      EXPECT_EQ(url->text(), *c.text) << c.input;
    }
  }
}

// Scheme and host become lower case while user name and password keep theirs. The parts come
// without their delimiters, and the origin includes the credentials.
TEST(EndpointUrl, Parts) {
  auto url = parse_endpoint_url("HTTP://User:Pw@LocalHost:8080/p?q#f");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->username, "User");
  EXPECT_EQ(url->password, "Pw");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, 8080);
  EXPECT_EQ(url->path, "/p");
  EXPECT_EQ(url->query, "q");
  EXPECT_EQ(url->fragment, "f");
  EXPECT_EQ(url->origin(), "http://User:Pw@localhost:8080");
}

TEST(EndpointUrl, LoopbackHosts) {
  for (std::string_view host : {"localhost", "LOCALHOST", "127.0.0.1", "127.255.0.9", "[::1]", "::1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // The dotted form needs all four numbers, and neither a trailing dot nor an IPv4 address mapped
  // into IPv6 is accepted.
  for (std::string_view host :
       {"localhost.", "xlocalhost", "128.0.0.1", "10.0.0.1", "[::2]", "[::ffff:7f00:1]", "", "127.0.0"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

}  // namespace
}  // namespace kavrin::service
