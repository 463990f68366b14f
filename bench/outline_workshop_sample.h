/*
 * Supplies one large outline-workshop JSON document, built fresh on each call, so that several
 * benchmarks measure their work against the same sizeable input.
 */
#pragma once
// A large outline workshop shared by the planning and assistant figures.
#include <string>

#include "core/json_write.h"

namespace bench_support {

using core::json;

// 50 volumes of a few kilobytes with their chapter lists, and 500 entities spread over the
// five structure lists.
inline json large_workshop() {
  // Every long text field below is this one line repeated, so the document's size depends only on
  // the loop counts.
  const std::string paragraph = "少年背着长剑走出山门，回头望了一眼云雾中的宗门，心中默念师父的嘱托。\n";
  json data = {{"basicSettings",
                {{"type", "玄幻"}, {"架空", true}, {"space", "九州大陆"}, {"time", "上古"}, {"coreGimmick", "系统"},
                 {"protagonistInfo", "少年剑修"}, {"protagonistGender", "男"}, {"storySetting", "宗门林立"}}},
               {"editorPrompt", "保持古风"},
               {"updatedAt", "2024-03-01T10:00:00.000Z"},
               {"volumes", json::array()},
               {"plotEvents", json::array()}};
  // There are 50 volumes with 20 chapters each, and chapter ids count on across volumes: volume 2,
  // chapter 3 gets "c43", so all 1000 ids are unique. Each volume's content is 30 copies of the
  // paragraph.
  for (int v = 0; v < 50; ++v) {
    json chapters = json::array();
    for (int c = 0; c < 20; ++c) chapters.push_back({{"id", "c" + std::to_string(v * 20 + c)}, {"title", "第" + std::to_string(c + 1) + "章"}});
    std::string content;
    for (int p = 0; p < 30; ++p) content += paragraph;
    data["volumes"].push_back({{"id", "volume-" + std::to_string(v)}, {"title", "第" + std::to_string(v + 1) + "卷：风起"},
                               {"sortOrder", v}, {"content", content}, {"chapters", chapters}});
  }
  // The 100 plot events use their own index as timePosition, so they come out already in time
  // order.
  for (int e = 0; e < 100; ++e) {
    data["plotEvents"].push_back({{"id", "e" + std::to_string(e)}, {"eventName", "事件"}, {"timePosition", e},
                                  {"location", "城"}, {"characters", "甲,乙"}, {"content", paragraph}});
  }
  // These are the five kinds with 100 entities each, 500 in all. Settings get a content field,
  // settingCategories get neither field, and the other three get info of two paragraphs.
  const char* kinds[] = {"characters", "factions", "locations", "settingCategories", "settings"};
  for (const char* kind : kinds) {
    json list = json::array();
    for (int i = 0; i < 100; ++i) {
      json entity = {{"name", std::string(kind) + " 名" + std::to_string(i)}, {"sortOrder", i},
                     {"tags", {"甲", "乙"}}, {"note", "备注: 有冒号"}, {"level", i % 9}};
      if (std::string(kind) == "settings") entity["content"] = paragraph;
      else if (std::string(kind) != "settingCategories") entity["info"] = paragraph + paragraph;
      list.push_back(entity);
    }
    data[kind] = list;
  }
  return data;
}

}  // namespace bench_support
