/*
 * Checks how JSON text from a Jellyfin server turns into records: the sign-in answer, the public
 * server info and an item listing. Accepted bodies are compared with the whole record, and refused
 * ones with the exact error text that error_of hands back as a string. Most bodies sit in tables
 * of one body and one outcome, and the body is printed on a mismatch so the failing row can be
 * found.
 */
#include "source/jellyfin/sign_in_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/jellyfin/item_records.hpp"
#include "support/error_of.hpp"

namespace quill::core {
namespace {

using test::error_of;

TEST(JellyfinSignInRecords, ReadWhatTheyMustAndRefuseTheRest) {
  EXPECT_EQ(read_auth_by_name_response(R"({"AccessToken":"t","User":{"Id":"u","Name":"N"}})"),
            (AuthByNameResponse{"t", AuthUser{"u", "N"}}));
  EXPECT_EQ(read_auth_by_name_response(R"({"AccessToken":"t","User":null})"),
            (AuthByNameResponse{"t", std::nullopt}));
  // A missing Name reads as an empty string, and the unknown key X is skipped together with its
  // nested value.
  EXPECT_EQ(read_auth_by_name_response(R"({"AccessToken":"t","User":{"Id":"u"},"X":[1,{}]})"),
            (AuthByNameResponse{"t", AuthUser{"u", ""}}));
  // A record may also arrive as an array, with its values in field order, at the top level and for
  // the nested user.
  EXPECT_EQ(read_auth_by_name_response(R"(["t",["u","N"]])"),
            (AuthByNameResponse{"t", AuthUser{"u", "N"}}));
  EXPECT_EQ(read_public_info("{}"), PublicInfo{});
  // Null counts as absent, while an empty string is kept as a value. Keys match by case, so the
  // lowercase id fills no field.
  EXPECT_EQ(read_public_info(R"({"Version":null,"ServerName":"","id":"x"})"),
            (PublicInfo{"", std::nullopt, std::nullopt}));

  struct Case {
    std::string body;
    std::string message;
  };
  // Absent and null differ here: a user without Name is accepted above, but a null Name is
  // refused. The key accessToken is merely unknown, so the duplicate reported is the second
  // AccessToken. An array with one value too many gives the same error as text after the closing
  // brace.
  const std::vector<Case> refused = {
      {R"({"User":{"Id":"u"}})", "missing field `AccessToken`"},
      {R"({"AccessToken":null})", "invalid type: null, expected a string"},
      {R"({"AccessToken":"t","User":{"Name":"N"}})", "missing field `Id`"},
      {R"({"AccessToken":"t","User":{"Id":null}})", "invalid type: null, expected a string"},
      {R"({"AccessToken":"t","User":{"Id":"u","Name":null}})",
       "invalid type: null, expected a string"},
      {R"({"AccessToken":"t","accessToken":"x","AccessToken":"t"})",
       "duplicate field `AccessToken`"},
      {R"({"AccessToken":"t","User":[]})",
       "invalid length 0, expected struct AuthUser with 2 elements"},
      {"[]", "invalid length 0, expected struct AuthByNameResponse with 2 elements"},
      {R"(["t",null,1])", "trailing characters"},
      {R"({"AccessToken":"t"} x)", "trailing characters"},
      {R"({"AccessToken":25})", "invalid type: integer `25`, expected a string"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(error_of([&] { read_auth_by_name_response(c.body); }), c.message) << c.body;
  }
  EXPECT_EQ(error_of([] { read_public_info(R"({"Version":10})"); }),
            "invalid type: integer `10`, expected a string");
}

// The number rules of a count and of ticks, on the edges a server may cross.
TEST(JellyfinSignInRecords, CountsAndTicksTakeOnlyIntegersInRange) {
  struct Case {
    std::string body;
    std::string outcome;  // the count, the ticks, or the error
  };
  // A successful read is thrown as an error too, so that error_of returns both outcomes as one
  // string. The form is count/ticks, with a dash when there is no item or no ticks: a lone count
  // of 25 gives 25/-.
  const auto outcome = [](const std::string& body) {
    const std::string text = error_of([&] {
      const ItemQueryResult r = read_item_query_result(body);
      throw CoreError::message(std::to_string(r.total_record_count) + "/" +
                               (r.items.empty() || !r.items[0].run_time_ticks
                                    ? "-"
                                    : std::to_string(*r.items[0].run_time_ticks)));
    });
    return text;
  };
  // 18446744073709551615 is the largest u64 and fits the ticks. One more no longer fits any
  // integer, so it is read as floating point and refused by type. A whole number written as 25.0
  // is refused as well, and a missing count reads as 0.
  const std::vector<Case> cases = {
      {R"({"TotalRecordCount":25})", "25/-"},
      {R"({"TotalRecordCount":25.0})", "invalid type: floating point `25.0`, expected i64"},
      {R"({"TotalRecordCount":"25"})", "invalid type: string \"25\", expected i64"},
      {R"({"TotalRecordCount":-1})", "-1/-"},
      {R"({"TotalRecordCount":2147483648})", "2147483648/-"},
      {R"({"TotalRecordCount":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {R"({"Items":[{"RunTimeTicks":18446744073709551615}]})", "0/18446744073709551615"},
      {R"({"Items":[{"RunTimeTicks":-1}]})", "invalid value: integer `-1`, expected u64"},
      {R"({"Items":[{"RunTimeTicks":2.4e9}]})",
       "invalid type: floating point `2400000000.0`, expected u64"},
      {R"({"Items":[{"RunTimeTicks":null}]})", "0/-"},
      {R"({"Items":[{"Id":"a","Id":"b"}]})", "duplicate field `Id`"},
      {R"({"Items":[{"Name":"a","Name":"b"}]})", "duplicate field `Name`"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.body), c.outcome) << c.body;
}

}  // namespace
}  // namespace quill::core
