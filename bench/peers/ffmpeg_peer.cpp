/*
 * Runs FFmpeg filter graphs on frames in memory and turns a video file into an endless supply of
 * frames in one size and pixel format. A FilterGraph is built completely in its constructor, after
 * which Run pushes one frame into each input and pulls out what the filters produce. An
 * OverlayDecoder decodes and scales one frame per call to Next. Constructors report failure
 * through error_ and return early, so a graph must have been built without error before Run is
 * called.
 */
#include "ffmpeg_peer.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace kivpeers {

PeerFrame::PeerFrame(AVPixelFormat format, int width, int height) : frame(av_frame_alloc()) {
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->sample_aspect_ratio = {1, 1};
  // Format and size must be set first, since the buffer is laid out from them; 0 lets FFmpeg
  // choose the alignment.
  av_frame_get_buffer(frame, 0);
}

PeerFrame::~PeerFrame() { av_frame_free(&frame); }

FilterGraph::FilterGraph(int inputs, AVPixelFormat format, int width, int height, const std::string& filter,
                         bool convert, int filters) {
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

  // With a time base of 1/32, a pts of 32 handed to Run means one second.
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
    // Each source becomes an open output under its own label, so the filter text addresses the
    // inputs as [in0], [in1] and so on. The list grows at its head, which is harmless because
    // links are matched by label.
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
  // Parsing leaves unconnected ends in the lists, so both are freed before the result is checked.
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
  // Sources, the filters and the sink, plus one scaler per input where FFmpeg converts.
  working_ = AVPixelFormat(av_buffersink_get_format(sink_));
  // With two inputs and one filter the graph should hold 2 + 1 + 1 = 4 entries. A fifth means
  // FFmpeg inserted a conversion, which would distort the comparison unless convert allows it.
  if (!convert && (graph_->nb_filters != unsigned(inputs + filters + 1) || working_ != format))
    error_ = filter + " does not take this pixel format";
}

// The graph owns its sources and sink, so freeing it releases them as well.
FilterGraph::~FilterGraph() {
  av_frame_free(&out_);
  av_frame_free(&next_);
  avfilter_graph_free(&graph_);
}

// Returns how many frames came out, or -1 on error; 0 means the filters want more input. Only the
// last frame is kept, in out_.
int FilterGraph::Run(const std::vector<AVFrame*>& frames, int64_t pts) {
  for (size_t i = 0; i < frames.size() && i < sources_.size(); ++i) {
    frames[i]->pts = pts;
    // KEEP_REF leaves the caller's reference in place, so the same frames can be fed again.
    if (av_buffersrc_add_frame_flags(sources_[i], frames[i], AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return -1;
  }
  int count = 0;
  for (;;) {
    const int got = av_buffersink_get_frame(sink_, next_);
    if (got == AVERROR(EAGAIN)) return count;
    if (got < 0) return -1;
    // Moving a reference does not release what the target held, so the old frame goes first.
    av_frame_unref(out_);
    av_frame_move_ref(out_, next_);
    ++count;
  }
}

OverlayDecoder::OverlayDecoder(const std::string& path, AVPixelFormat format, int width, int height)
    : scaled_(format, width, height) {
  if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(format_, nullptr) < 0) {
    error_ = "cannot open " + path;
    return;
  }
  stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream_ < 0) {
    error_ = "no video in " + path;
    return;
  }
  const AVCodecParameters* par = format_->streams[stream_]->codecpar;
  // The libvpx decoders can deliver a WebM's alpha plane. A build without them yields null here
  // and falls back to the default decoder below.
  const AVCodec* codec = par->codec_id == AV_CODEC_ID_VP9   ? avcodec_find_decoder_by_name("libvpx-vp9")
                         : par->codec_id == AV_CODEC_ID_VP8 ? avcodec_find_decoder_by_name("libvpx")
                                                            : nullptr;
  if (!codec) codec = avcodec_find_decoder(par->codec_id);
  codec_ = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!codec_ || avcodec_parameters_to_context(codec_, par) < 0) {
    error_ = "no decoder for " + path;
    return;
  }
  codec_->thread_count = 1;
  if (avcodec_open2(codec_, codec, nullptr) < 0) {
    error_ = "cannot open the decoder of " + path;
    return;
  }
  packet_ = av_packet_alloc();
  decoded_ = av_frame_alloc();
}

// These calls accept null, so a constructor that stopped early is cleaned up here too.
OverlayDecoder::~OverlayDecoder() {
  sws_freeContext(sws_);
  av_frame_free(&decoded_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
}

// Feeds packets until the decoder yields a frame; false means the end of the stream or an error.
bool OverlayDecoder::Decode(AVFrame* into) {
  for (;;) {
    const int got = avcodec_receive_frame(codec_, into);
    if (got == 0) return true;
    if (got == AVERROR_EOF) return false;
    if (got != AVERROR(EAGAIN)) return false;
    const int read = av_read_frame(format_, packet_);
    if (read < 0) {
      // At the end of the file a null packet makes the decoder give up the frames it still holds,
      // then report EOF.
      avcodec_send_packet(codec_, nullptr);  // drain
      continue;
    }
    if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
  }
}

// The returned frame belongs to this object and is overwritten by the next call.
AVFrame* OverlayDecoder::Next() {
  if (!error_.empty()) return nullptr;
  if (!Decode(decoded_)) {
    // From the start again.
    av_seek_frame(format_, stream_, 0, AVSEEK_FLAG_BACKWARD);
    // A drained decoder accepts no packets until it is flushed. If decoding still fails after the
    // rewind, null is returned instead of looping forever.
    avcodec_flush_buffers(codec_);
    if (!Decode(decoded_)) return nullptr;
  }
  AVFrame* out = scaled_.frame;
  // Reuses the scaler while the decoded size and format stay the same, and replaces it when they
  // change.
  sws_ = sws_getCachedContext(sws_, decoded_->width, decoded_->height, AVPixelFormat(decoded_->format), out->width,
                              out->height, AVPixelFormat(out->format), SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) return nullptr;
  sws_scale(sws_, decoded_->data, decoded_->linesize, 0, decoded_->height, out->data, out->linesize);
  av_frame_unref(decoded_);
  return out;
}

}  // namespace kivpeers
