/*
 * Checks the text that the GTK page view places inside page scripts: JSON written so that it holds
 * no < and no non-ASCII byte yet parses back to the same value, and a bootstrap script that
 * carries the label and service URL.
 */
#include <gtest/gtest.h>

#include "shell/gtk/page_view.hpp"

using namespace tw;

TEST(PageScripts, JsonPlacedInScriptsCannotEndOrBreakThem) {
  Json payload = {{"text", "</script><script>alert(1)</script>"}, {"uni", "水母\u2028"}, {"q", "'\"\\"}};
  std::string text = gtk::script_json(payload);
  EXPECT_EQ(text.find('<'), std::string::npos);
  for (unsigned char c : text) EXPECT_LT(c, 0x80) << "non-ASCII byte in " << text;
  // Still the same JSON once read back.
  std::string unescaped;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 6, "\\u003c") == 0) {
      unescaped += '<';
      // With the loop's own ++i this steps over the six characters of the escape; Json::parse
      // resolves the other escapes.
      i += 5;
    } else {
      unescaped += text[i];
    }
  }
  EXPECT_EQ(Json::parse(unescaped), payload);
  // Invalid UTF-8 from anywhere is replaced, never thrown.
  EXPECT_NO_THROW(gtk::script_json(Json(std::string("\xff\xfe"))));
}

TEST(PageScripts, BootstrapGivesLabelAndServiceUrlReadOnly) {
  std::string s = gtk::bootstrap_script("pet", "http://127.0.0.1:18790/mcp");
  EXPECT_NE(s.find("\"label\":\"pet\""), std::string::npos);
  EXPECT_NE(s.find("\"serviceUrl\":\"http://127.0.0.1:18790/mcp\""), std::string::npos);
  EXPECT_NE(s.find("Object.freeze"), std::string::npos);
  EXPECT_NE(s.find("writable: false"), std::string::npos);
}
