#include "ffmpeg_peer.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/log.h>
}

namespace kivpeers {

PeerFrame::PeerFrame(AVPixelFormat format, int width, int height) : frame(av_frame_alloc()) {
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->sample_aspect_ratio = {1, 1};
  av_frame_get_buffer(frame, 0);
}

PeerFrame::~PeerFrame() { av_frame_free(&frame); }

FilterGraph::FilterGraph(int inputs, AVPixelFormat format, int width, int height, const std::string& filter,
                         bool convert) {
  av_log_set_level(AV_LOG_ERROR);
  graph_ = avfilter_graph_alloc();
  out_ = av_frame_alloc();
  next_ = av_frame_alloc();
  if (!graph_ || !out_ || !next_) {
    error_ = "out of memory";
    return;
  }
  // No slice threads: FFmpeg renders on the calling thread, as our paths do.
  graph_->thread_type = 0;
  graph_->nb_threads = 1;

  const std::string args = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                           ":pix_fmt=" + std::to_string(int(format)) + ":time_base=1/32:frame_rate=25/1:pixel_aspect=1/1";
  AVFilterInOut* open = nullptr;  // the graph's open outputs: our sources
  for (int i = 0; i < inputs; ++i) {
    AVFilterContext* source = nullptr;
    const std::string name = "in" + std::to_string(i);
    if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), name.c_str(), args.c_str(), nullptr,
                                     graph_) < 0) {
      error_ = "buffer source refused " + args;
      return;
    }
    sources_.push_back(source);
    AVFilterInOut* link = avfilter_inout_alloc();
    link->name = av_strdup(name.c_str());
    link->filter_ctx = source;
    link->pad_idx = 0;
    link->next = open;
    open = link;
  }
  if (avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) < 0) {
    error_ = "no buffer sink";
    return;
  }
  AVFilterInOut* wanted = avfilter_inout_alloc();  // the graph's open input: our sink
  wanted->name = av_strdup("out");
  wanted->filter_ctx = sink_;
  wanted->pad_idx = 0;
  wanted->next = nullptr;
  const int parsed = avfilter_graph_parse_ptr(graph_, filter.c_str(), &wanted, &open, nullptr);
  avfilter_inout_free(&wanted);
  avfilter_inout_free(&open);
  if (parsed < 0) {
    error_ = "cannot parse " + filter;
    return;
  }
  if (avfilter_graph_config(graph_, nullptr) < 0) {
    error_ = "cannot configure " + filter;
    return;
  }
  // Sources, the filter and the sink, plus one scaler per input where FFmpeg converts.
  working_ = AVPixelFormat(av_buffersink_get_format(sink_));
  if (!convert && (graph_->nb_filters != unsigned(inputs) + 2 || working_ != format))
    error_ = filter + " does not take this pixel format";
}

FilterGraph::~FilterGraph() {
  av_frame_free(&out_);
  av_frame_free(&next_);
  avfilter_graph_free(&graph_);
}

int FilterGraph::Run(const std::vector<AVFrame*>& frames, int64_t pts) {
  for (size_t i = 0; i < frames.size() && i < sources_.size(); ++i) {
    frames[i]->pts = pts;
    if (av_buffersrc_add_frame_flags(sources_[i], frames[i], AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return -1;
  }
  int count = 0;
  for (;;) {
    const int got = av_buffersink_get_frame(sink_, next_);
    if (got == AVERROR(EAGAIN)) return count;
    if (got < 0) return -1;
    av_frame_unref(out_);
    av_frame_move_ref(out_, next_);
    ++count;
  }
}

}  // namespace kivpeers
