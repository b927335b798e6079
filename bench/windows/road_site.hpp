// The site of the 9-picture road on loopback, one for the road (road_nine.cpp) and one for
// the bare WinHttp program (nine_gets_winhttp.cpp), so that both make the same requests:
// the short link, answered 302 with the note page's address in its body, the page, and the
// 9 pictures it names.
//   kNear: a loopback nginx, pictures of 400 KiB.
//   kFar:  scripted peers that answer every request after 100 ms, pictures of 100 KiB, as
//          road_bench's latency comparison has them. Each answer closes its connection, so
//          every request waits, kept alive or not.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/nginx_server.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::bench {

constexpr int kRoadPictures = 9;

class RoadSite {
 public:
  enum class Kind { kNear, kFar };

  explicit RoadSite(Kind kind) : pictureBytes_(kind == Kind::kNear ? 400 * 1024 : 100 * 1024) {
    for (int i = 0; i < kRoadPictures; ++i) {
      pictures_.push_back(test::RandomBytes(pictureBytes_, static_cast<unsigned>(i + 1)));
    }
    if (kind == Kind::kNear) {
      StartNear();
    } else {
      StartFar();
    }
  }

  bool Running() const { return running_; }
  const std::string& ShortLinkPrefix() const { return shortLinkPrefix_; }
  std::string ShortUrl() const { return shortLinkPrefix_ + "Pics09"; }
  const std::string& PageUrl() const { return pageUrl_; }
  const std::vector<std::string>& PictureUrls() const { return pictureUrls_; }
  std::size_t PictureBytes() const { return pictureBytes_; }

 private:
  std::string Page(const std::string& host) {
    std::string page = "<html><script>window.__INITIAL_STATE__={\"imageList\":[";
    for (int i = 0; i < kRoadPictures; ++i) {
      pictureUrls_.push_back("http://" + host + "/img/" + test::PictureName(i));
      page += "{\"urlDefault\":\"http:\\u002F\\u002F" + host + "\\u002Fimg\\u002F" +
              test::PictureName(i) + "\"},";
    }
    return page + "]}</script></html>";
  }
  static std::string Redirect(const std::string& pageUrl) {
    return "<a href=\"" + pageUrl + "\">Temporary Redirect</a>.";
  }

  void StartNear() {
    const std::filesystem::path root = folder_.Path();
    auto write = [&](const std::filesystem::path& path, std::string_view bytes) {
      std::filesystem::create_directories(path.parent_path());
      test::MakeFile(path, bytes);
    };
    for (int i = 0; i < kRoadPictures; ++i) {
      write(root / "img" / test::PictureName(i), pictures_[static_cast<std::size_t>(i)]);
    }
    nginx_ = std::make_unique<test::NginxServer>(
        root,
        "    default_type text/html;\n"
        "    location = /Pics09 { error_page 418 =302 /short/Pics09.html; return 418; }\n");
    if (!nginx_->Running()) return;
    const std::string host = "127.0.0.1:" + std::to_string(nginx_->Port());
    shortLinkPrefix_ = nginx_->Url("/");
    pageUrl_ = nginx_->Url("/discovery/item/pics.html");
    write(root / "discovery" / "item" / "pics.html", Page(host));
    write(root / "short" / "Pics09.html", Redirect(pageUrl_));
    running_ = true;
  }

  // The pictures' peer first, then the page's, which names it, then the short link's,
  // which names the page: each answer is fixed before its peer starts.
  void StartFar() {
    constexpr auto kDelay = std::chrono::milliseconds(100);
    auto answer = [](std::string_view status, std::string_view body) {
      return "HTTP/1.1 " + std::string(status) +
             "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    };
    test::Script pictures;
    pictures.Stall(kDelay);
    for (int i = 0; i < kRoadPictures; ++i) {
      pictures.Rule(" /img/" + test::PictureName(i) + " ",
                    answer("200 OK", pictures_[static_cast<std::size_t>(i)]));
    }
    pictures.Rule("", answer("404 Not Found", "")).Serve();
    peers_.push_back(std::make_unique<test::ScriptedPeer>(pictures));
    if (peers_.back()->Port() == 0) return;
    const std::string page = Page("127.0.0.1:" + std::to_string(peers_.back()->Port()));

    peers_.push_back(std::make_unique<test::ScriptedPeer>(
        test::Script().Stall(kDelay).Rule("", answer("200 OK", page)).Serve()));
    if (peers_.back()->Port() == 0) return;
    pageUrl_ = peers_.back()->Url("/discovery/item/pics.html");

    peers_.push_back(std::make_unique<test::ScriptedPeer>(
        test::Script().Stall(kDelay).Rule("", answer("302 Found", Redirect(pageUrl_))).Serve()));
    if (peers_.back()->Port() == 0) return;
    shortLinkPrefix_ = peers_.back()->Url("/");
    running_ = true;
  }

  std::size_t pictureBytes_;
  std::vector<std::string> pictures_;
  test::TempDir folder_;
  std::unique_ptr<test::NginxServer> nginx_;
  std::vector<std::unique_ptr<test::ScriptedPeer>> peers_;
  bool running_ = false;
  std::string shortLinkPrefix_;
  std::string pageUrl_;
  std::vector<std::string> pictureUrls_;
};

}  // namespace xhs::bench
