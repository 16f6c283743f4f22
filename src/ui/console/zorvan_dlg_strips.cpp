// The sixteen strips: name, on/off, gain fader and field, link group, show button and meter.
#include <QLineEdit>

#include <mutex>

#include "ui/console/core_headers.h"
#include "ui/console/console_app.h"
#include "ui/console/console_areas.h"
#include "ui/console/console_layout.h"
#include "ui/console/num_edit.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/widgets/bit_button.h"
#include "ui/widgets/bitmap_slider.h"
#include "ui/widgets/bmp_box.h"
#include "ui/widgets/com_height_box.h"
#include "ui/widgets/english_edit.h"
#include "ui/widgets/skin.h"
#include "ui/widgets/slamp.h"

namespace zorvan {
namespace {

using Guard = std::scoped_lock<std::recursive_mutex>;

// Upper end of the fader and spin range. RefreshStrips clamps image values into 0..kGainMax before
// showing them, but SetGain writes whatever position the controls give.
constexpr int kGainMax = 420;
// Passed to the name field's setMaxLength; CommitName shows the stored text again when
// PutChannelName reports that the name was cut.
constexpr int kNameLength = 8;

// Per-side offsets inside a channel record of the image, so each handler can take a Region instead
// of branching on it.
int GainOffset(Region side) { return side == Region::kInput ? in_field::kGain : out_field::kGain; }
int OnOffset(Region side) { return side == Region::kInput ? in_field::kOn : out_field::kOn; }
int LinkOffset(Region side) { return side == Region::kInput ? in_field::kLink : out_field::kLink; }
// Added to the 0-7 group number when OnLinkChosen writes a strip's link byte into its record.
int LinkBase(Region side) { return side == Region::kInput ? kLinkBaseInput : kLinkBaseOutput; }
// Names and link lists: the input strips have less room side by side.
int StripTextPx(Region side) { return side == Region::kInput ? 11 : 12; }

// Control numbers of a strip, per side.
struct StripIds {
  // Each number becomes the matching widget's objectName in SetUpStrip.
  int select, on, show, fader, gain, spin, link, name, meter, frame;
};
// Most numbers are a base plus n. For example, input strip 3's on button is named 4023 and output
// strip 3's fader 1711.
StripIds IdsOf(Region side, int n) {
  if (side == Region::kInput)
    return {4000 + n, 4020 + n, 4030 + n, 4040 + n, 4050 + n, 4840 + n, 4060 + n, 4070 + n, 4950 + n, 4970 + n};
  return {4010 + n, 4090 + n, 4080 + n, 1708 + n, 4100 + n, 4850 + n, 4120 + n, 4110 + n, 4960 + n, 4980 + n};
}

// Show-button images by side, language and selection: unchecked x3, then the first checked image of
// channel 0 of each state (plus n).
struct ShowImages {
  // The three unchecked images, shared by every channel of the side.
  int un[3];
  // The checked image of channel 0 for each state; StripImages adds n to each.
  int ch[3];
};
// Eight tables, chosen by side, language and selection. For example, a selected Chinese output
// strip 2 gets the checked images 3550+2, 3560+2 and 3570+2.
ShowImages ShowImagesOf(Region side, UiLanguage lang, bool selected) {
  const bool zh = lang == UiLanguage::kChinese;
  if (side == Region::kInput) {
    if (selected) return zh ? ShowImages{{3470, 3471, 3472}, {3480, 3490, 3500}}
                            : ShowImages{{6130, 6131, 6132}, {6140, 6150, 6160}};
    return zh ? ShowImages{{3130, 3131, 3132}, {3220, 3230, 3240}} : ShowImages{{6090, 6091, 6092}, {6100, 6110, 6120}};
  }
  if (selected) return zh ? ShowImages{{3540, 3541, 3542}, {3550, 3560, 3570}}
                          : ShowImages{{6210, 6211, 6212}, {6220, 6230, 6240}};
  return zh ? ShowImages{{3350, 3351, 3352}, {3360, 3370, 3380}} : ShowImages{{6170, 6171, 6172}, {6180, 6190, 6200}};
}

}  // namespace

// All eight input strips are built before the eight outputs; in_ and out_ are filled in that
// order.
void CZorvanDlg::BuildStrips() {
  for (int n = 0; n < kChannels; ++n) SetUpStrip(Region::kInput, n);
  for (int n = 0; n < kChannels; ++n) SetUpStrip(Region::kOutput, n);
}

// Creates the strip's widgets at offsets from the strip's origin. The on button, show button and
// fader get their images later, in StripImages.
void CZorvanDlg::SetUpStrip(Region side, int n) {
  const bool input = side == Region::kInput;
  const StripIds id = IdsOf(side, n);
  const QPoint origin = input ? layout::InputStrip(n) : layout::OutputStrip(n);
  Strip& s = StripOf(side, n);
  const int lang = static_cast<int>(state_.language);

  // The strip's frame picture is created hidden here.
  s.frame = new BmpBox(this);
  s.frame->setObjectName(QString::number(id.frame));
  s.frame->SetSkin(&skin_, lang);
  s.frame->SetBitmap(input ? 148 : 149);
  s.frame->move(origin);
  s.frame->hide();

  s.meter = new SLamp(this);
  s.meter->setObjectName(QString::number(id.meter));
  const QPoint meter_at = origin + (input ? layout::in_strip::kMeter : layout::out_strip::kMeter);
  s.meter->setGeometry(QRect(meter_at, input ? layout::in_strip::kMeterSize : layout::out_strip::kMeterSize));
  s.meter->SetMode(input ? SLamp::kInput : SLamp::kOutput);

  // Both moving and released go to OnStripFader, so the image and any linked strips follow during
  // a drag as well as on release.
  s.fader = new BitmapSlider(this);
  s.fader->setObjectName(QString::number(id.fader));
  s.fader->SetSkin(&skin_, lang);
  s.fader->SetRange(0, kGainMax);
  s.fader->move(origin + (input ? layout::in_strip::kFader : layout::out_strip::kFader));
  connect(s.fader, &BitmapSlider::moving, this, [this, side, n](int) { OnStripFader(side, n); });
  connect(s.fader, &BitmapSlider::released, this, [this, side, n](int) { OnStripFader(side, n); });

  // Input select buttons use one image (3040+n) for their last three states; output ones use
  // 3120+n.
  s.select = MakeButton(id.select, origin + (input ? layout::in_strip::kSelect : layout::out_strip::kSelect));
  if (input) {
    s.select->SetImages(3010 + n, 3020 + n, 3030 + n, 3040 + n, 3040 + n, 3040 + n);
  } else {
    s.select->SetImages(3070 + n, 3090 + n, 3080 + n, 3120 + n, 3120 + n, 3120 + n);
  }
  connect(s.select, &BitButton::clicked, this, [this, input, n] {
    SelectStrip(input ? ChannelSelection::kInput : ChannelSelection::kOutput, n);
  });

  // Only the disabled images are set here; the enabled ones depend on selection and are set in
  // StripImages.
  s.on = MakeButton(id.on, origin + (input ? layout::in_strip::kOnOff : layout::out_strip::kOnOff));
  s.on->SetDisabledImages(input ? 226 : 227, input ? 226 : 227);
  connect(s.on, &BitButton::clicked, this, [this, side, n] { OnStripOnOff(side, n); });

  s.show = MakeButton(id.show, origin + (input ? layout::in_strip::kShow : layout::out_strip::kShow));
  connect(s.show, &BitButton::clicked, this, [this, side, n] { OnShowButton(side, n); });

  const QRect gain = (input ? layout::in_strip::kGainField : layout::out_strip::kGainField).translated(origin);
  const QRect spin = (input ? layout::in_strip::kGainSpin : layout::out_strip::kGainSpin).translated(origin);
  // The gain field shows the spin's position through SetScale and SetOffset. The spin holds the
  // range 0..kGainMax.
  s.gain = new NumEdit(this);
  s.gain->setObjectName(QString::number(id.gain));
  s.gain->setGeometry(gain);
  s.gain->setFont(SkinFactory::Font(11));
  s.gain->SetKind(kNumLevel);
  s.gain->SetScale(0.1);
  s.gain->SetOffset(30);
  s.spin = new NumSpinButton(this);
  s.spin->setObjectName(QString::number(id.spin));
  s.spin->setGeometry(spin);
  s.spin->SetBuddy(s.gain);
  s.spin->SetRange(0, kGainMax);
  // Both signals go to OnStripGainField, which reads the spin's position, not the field's text.
  connect(s.gain, &NumEdit::committed, this, [this, side, n] { OnStripGainField(side, n); });
  connect(s.spin, &NumSpinButton::changed, this, [this, side, n] { OnStripGainField(side, n); });

  s.link = new ComHeightBox(this);
  s.link->setObjectName(QString::number(id.link));
  s.link->setFont(SkinFactory::Font(StripTextPx(side)));
  s.link->setGeometry((input ? layout::in_strip::kLink : layout::out_strip::kLink).translated(origin));
  s.link->SetItemHeight(12);
  s.link->setFocusPolicy(Qt::ClickFocus);
  // Chinese entries first; the language is applied afterwards.
  for (int g = 0; g < kChannels; ++g)
    s.link->addItem(QString::fromStdString(input ? InputLinkGroupText(g, UiLanguage::kChinese)
                                                 : OutputLinkGroupText(g, UiLanguage::kChinese)));
  // QComboBox::activated fires only on a user's choice, so Select calls during refresh and refill
  // do not re-enter OnLinkChosen.
  connect(s.link, &QComboBox::activated, this, [this, side, n](int g) { OnLinkChosen(side, n, g); });

  s.name = new EnglishEdit(this);
  s.name->setObjectName(QString::number(id.name));
  s.name->SetMode(EnglishEdit::kSingleByte);
  s.name->setMaxLength(kNameLength);
  s.name->setFont(SkinFactory::Font(StripTextPx(side)));
  s.name->setGeometry((input ? layout::in_strip::kName : layout::out_strip::kName).translated(origin));
  // The side is 1 for input and 2 for output, the same numbers as ChannelSelection's kinds.
  // Together with the index, these properties identify which strip a name field belongs to.
  s.name->setProperty("zorvanNameSide", input ? 1 : 2);
  s.name->setProperty("zorvanNameIndex", n);
}

// Images of a strip's on/off button, show button and fader for its selection state and the language.
void CZorvanDlg::StripImages(Region side, int n, bool selected) {
  // Sets the selection-dependent images of the select button, on/off button, show button and
  // fader.
  Strip& s = StripOf(side, n);
  const bool input = side == Region::kInput;
  const int lang = static_cast<int>(language());
  s.select->SetCheck(selected ? 1 : 0);
  const int on_base = selected ? (input ? 3510 : 3520) : (input ? 3330 : 3340);
  // The six images are taken from on_base in the order +0, +2, +1, +3, +5, +4.
  s.on->SetImages(on_base, on_base + 2, on_base + 1, on_base + 3, on_base + 5, on_base + 4);
  const ShowImages si = ShowImagesOf(side, language(), selected);
  s.show->SetSkin(&skin_, lang);
  s.show->SetImages(si.un[0], si.un[1], si.un[2], si.ch[0] + n, si.ch[1] + n, si.ch[2] + n);
  // The show button is checked when the strip is selected or when its curve has been switched on
  // for the graph.
  s.show->SetCheck(selected || GraphShown(side, n) ? 1 : 0);
  s.fader->SetSkin(&skin_, lang);
  if (input) {
    s.fader->SetChannelImage(selected ? 3533 : 3530);
    s.fader->SetKnobImage(selected ? 3534 : 3531, selected ? 3535 : 3532);
    // The input and output faders use different left margins.
    s.fader->SetMargins(17, 0, 0, 0);
  } else {
    s.fader->SetChannelImage(selected ? 3584 : 3581);
    s.fader->SetKnobImage(selected ? 3583 : 3580, selected ? 3585 : 3582);
    s.fader->SetMargins(22, 0, 0, 0);
  }
}

// --- Handlers --------------------------------------------------------------------------------------------

void CZorvanDlg::OnStripOnOff(Region side, int n) {
  Strip& s = StripOf(side, n);
  // Toggles from the button's current check state and writes 1 or 0 into the record. No linked
  // strips follow, and nothing is queued here.
  const bool on = s.on->GetCheck() == 0;
  s.on->SetCheck(on ? 1 : 0);
  Guard g(state_.image_lock);
  state_.image.SetU8(side, n, OnOffset(side), on ? 1 : 0);
}

void CZorvanDlg::OnShowButton(Region side, int n) {
  // The selected strip's show button always stays checked, so a click only toggles the flag of an
  // unselected strip. The graph redraws in both cases.
  const bool selected = selection_.kind == (side == Region::kInput ? ChannelSelection::kInput
                                                                   : ChannelSelection::kOutput) &&
                        (side == Region::kInput ? selection_.input : selection_.output) == n;
  if (!selected) {
    bool& flag = side == Region::kInput ? show_in_[n] : show_out_[n];
    flag = !flag;
    StripOf(side, n).show->SetCheck(flag ? 1 : 0);
  }
  if (graph_) graph_->Redraw(-1);
}

void CZorvanDlg::OnStripFader(Region side, int n) {
  Strip& s = StripOf(side, n);
  // Fader to spin, then the image. The fader is already at the value, so only the spin needs
  // moving.
  const int value = s.fader->GetPos();
  s.spin->SetPos(value);
  SetGain(side, n, value);
}

void CZorvanDlg::OnStripGainField(Region side, int n) {
  Strip& s = StripOf(side, n);
  const int value = s.spin->GetPos();
  s.fader->SetPos(value);
  SetGain(side, n, value);
}

void CZorvanDlg::SetStripGainControls(Region side, int n, int value) {
  Strip& s = StripOf(side, n);
  s.spin->SetPos(value);
  s.fader->SetPos(value);
}

// Writes the value to strip n and to every other strip of the side in the same group. For example,
// with input strips 1, 4 and 6 in group 2, moving 4 writes 4, then 1 and 6, and moves their
// controls. Strip n's own controls are left to the caller.
void CZorvanDlg::SetGain(Region side, int n, int value) {
  const bool input = side == Region::kInput;
  ConsolePanel* panel = input ? input_panel_ : output_panel_;
  auto selected = [&](int ch) {
    return selection_.kind == (input ? ChannelSelection::kInput : ChannelSelection::kOutput) &&
           (input ? selection_.input : selection_.output) == ch;
  };
  {
    // The lock is held only for each write, so panels are synchronised without holding it.
    Guard g(state_.image_lock);
    state_.image.SetI16(side, n, GainOffset(side), value);
  }
  if (selected(n) && panel) panel->SyncGain();
  const int group = StripOf(side, n).group;
  for (int i = 0; i < kChannels; ++i) {
    if (i == n || StripOf(side, i).group != group) continue;
    {
      Guard g(state_.image_lock);
      state_.image.SetI16(side, i, GainOffset(side), value);
    }
    SetStripGainControls(side, i, value);
    if (selected(i) && panel) panel->SyncGain();
  }
}

// Does nothing unless the selection is of the same side; in the matrix view no strip controls
// change.
void CZorvanDlg::ShowStripGain(Region side, int n) {
  const ChannelSelection::Kind kind = side == Region::kInput ? ChannelSelection::kInput : ChannelSelection::kOutput;
  if (selection_.kind != kind) return;
  int value;
  {
    Guard g(state_.image_lock);
    value = state_.image.I16(side, n, GainOffset(side));
  }
  SetStripGainControls(side, n, value);
}

void CZorvanDlg::OnLinkChosen(Region side, int n, int group) {
  Strip& s = StripOf(side, n);
  // Ignores a locked list and an index outside 0-7.
  if (s.link->IsLocked() || group < 0 || group >= kChannels) return;
  // The return value is discarded.
  s.link->GetSelection();  // remember the entry for language and lock changes
  // Choosing the strip's current group again changes nothing, so no record is written and nothing
  // is queued.
  if (group == s.group) return;
  s.group = group;
  bool queued = false;
  int gain = 0;
  {
    // The copy and the queued record must reach the device together.
    Guard g(state_.image_lock);
    state_.image.SetU8(side, n, LinkOffset(side), static_cast<uint8_t>(group + LinkBase(side)));
    // For each other strip already in the chosen group, JoinChannel is called with that strip and
    // n. While the link is open, a write of channel n is queued once per such strip.
    for (int i = 0; i < kChannels; ++i) {
      if (i == n || StripOf(side, i).group != group) continue;
      JoinChannel(state_, side, i, n);
      if (ops_.LinkOpen()) {
        app_.command().QueueChannelWrite(side, n);
        queued = true;
      }
    }
    // Read after the joins, so the controls show what joining left in record n.
    gain = state_.image.I16(side, n, GainOffset(side));
  }
  SetStripGainControls(side, n, gain);
  if (graph_) graph_->Redraw(-1);
  // The matrix view reloads the matrix panel. Otherwise the panel of this side reloads, even when
  // another channel of that side is the selected one.
  if (selection_.kind == ChannelSelection::kNone) {
    if (matrix_panel_) matrix_panel_->LoadMatrix();
  } else if (selection_.kind == (side == Region::kInput ? ChannelSelection::kInput : ChannelSelection::kOutput)) {
    ConsolePanel* panel = side == Region::kInput ? input_panel_ : output_panel_;
    if (panel) panel->LoadChannel();
  }
  // Signalled after the image lock is released, and only when something was queued.
  if (queued) app_.command().SetQueueEvent();
}

void CZorvanDlg::CommitName(Region side, int n) {
  EnglishEdit* name = StripOf(side, n).name;
  // The modified mark stays: later focus changes write the same text again, which changes nothing.
  if (!name->isModified() || !name->isEnabled()) return;
  const std::string text = name->text().toStdString();
  NameEncodeStatus st;
  std::string stored;
  bool cut = false;
  {
    Guard g(state_.image_lock);
    uint8_t* field = state_.image.Record(side, n) + (side == Region::kInput ? in_field::kName : out_field::kName);
    // Encodes straight into the record's name bytes and sets cut when the name did not fit.
    st = PutChannelName(text, state_.name_encoding, field, &cut);
    // The stored text is decoded only when it differs from what was typed.
    if (cut) stored = ChannelNameText(field, state_.name_encoding);
  }
  if (st != NameEncodeStatus::kOk) {
    // The typed text stays in the field to be corrected; the image, and so the device, keep the old name.
    Inform(this, kMsgNameNotInCodePage);
    return;
  }
  // The field holds at most 8 bytes: a longer name shows as it was stored.
  if (cut) name->SetShownText(QString::fromStdString(stored));
}

// --- Refresh --------------------------------------------------------------------------------------------

void CZorvanDlg::RefreshStrips() {
  // Values are copied under the lock and shown on the widgets after it is released.
  struct Values {
    bool on;
    int gain;
  };
  std::array<Values, 8> in{}, out{};
  {
    Guard g(state_.image_lock);
    for (int n = 0; n < kChannels; ++n) {
      in[n] = {state_.image.U8(Region::kInput, n, in_field::kOn) != 0, state_.image.I16(Region::kInput, n, in_field::kGain)};
      out[n] = {state_.image.U8(Region::kOutput, n, out_field::kOn) != 0,
                state_.image.I16(Region::kOutput, n, out_field::kGain)};
    }
    // Link groups are checked in the image before the console's copies in Strip::group are taken
    // from it.
    ValidateLinkGroups(state_.image);
    for (int n = 0; n < kChannels; ++n) {
      in_[n].group = LinkGroupOf(state_.image, Region::kInput, n);
      out_[n].group = LinkGroupOf(state_.image, Region::kOutput, n);
    }
  }
  for (int n = 0; n < kChannels; ++n) {
    in_[n].on->SetCheck(in[n].on ? 1 : 0);
    // Only the display is clamped: a stored value of 500 shows as 420, and the image keeps 500.
    SetStripGainControls(Region::kInput, n, std::clamp(in[n].gain, 0, kGainMax));
    out_[n].on->SetCheck(out[n].on ? 1 : 0);
    SetStripGainControls(Region::kOutput, n, std::clamp(out[n].gain, 0, kGainMax));
  }
  // Only the selected strip's curve stays shown.
  show_in_.fill(false);
  show_out_.fill(false);
  for (int n = 0; n < kChannels; ++n) {
    for (Region side : {Region::kInput, Region::kOutput}) {
      const bool selected = selection_.kind == (side == Region::kInput ? ChannelSelection::kInput
                                                                       : ChannelSelection::kOutput) &&
                            (side == Region::kInput ? selection_.input : selection_.output) == n;
      // Resets every show button to match the selection, in line with the cleared flags.
      StripOf(side, n).show->SetCheck(selected ? 1 : 0);
      ComHeightBox* list = StripOf(side, n).link;
      // A locked list keeps its lock text, and its group is not selected.
      if (!list->IsLocked()) list->Select(StripOf(side, n).group);
    }
  }
  RefreshNames(Region::kInput);
  RefreshNames(Region::kOutput);
}

void CZorvanDlg::RefreshNames(Region side) {
  // While labels are locked, the fields keep the lock text; ApplyStripLocks calls this again on
  // unlock.
  if (IsLocked(state_.locks, side == Region::kInput ? lock::kInputLabel : lock::kOutputLabel)) return;
  Guard g(state_.image_lock);
  for (int n = 0; n < kChannels; ++n) {
    const uint8_t* field = state_.image.Record(side, n) + (side == Region::kInput ? in_field::kName : out_field::kName);
    StripOf(side, n).name->SetShownText(QString::fromStdString(ChannelNameText(field, state_.name_encoding)));
    StripOf(side, n).name->setCursorPosition(0);  // a full eight-letter name starts at its first letter
  }
}

// Rebuilds every link list in the current language and reselects each strip's group. Lists of a
// locked side only get the lock text.
void CZorvanDlg::RefillLinkLists() {
  const UiLanguage lang = language();
  for (Region side : {Region::kInput, Region::kOutput}) {
    const bool locked = IsLocked(state_.locks, side == Region::kInput ? lock::kInputLink : lock::kOutputLink);
    for (int n = 0; n < kChannels; ++n) {
      ComHeightBox* list = StripOf(side, n).link;
      if (locked) {
        list->Lock(true, lock_text_);
        continue;
      }
      list->clear();
      for (int g = 0; g < kChannels; ++g)
        list->addItem(QString::fromStdString(side == Region::kInput ? InputLinkGroupText(g, lang)
                                                                    : OutputLinkGroupText(g, lang)));
      // Unlocks only a list that was locked, after its entries are refilled.
      if (list->IsLocked()) list->Lock(false, lock_text_);
      list->Select(StripOf(side, n).group);
    }
  }
}

// Applies the four lock flags of each side to its strips. Most controls are touched only when
// their state actually changes.
void CZorvanDlg::ApplyStripLocks() {
  const UiLanguage lang = language();
  for (Region side : {Region::kInput, Region::kOutput}) {
    const bool input = side == Region::kInput;
    const bool names = IsLocked(state_.locks, input ? lock::kInputLabel : lock::kOutputLabel);
    const bool mutes = IsLocked(state_.locks, input ? lock::kInputMute : lock::kOutputMute);
    const bool gains = IsLocked(state_.locks, input ? lock::kInputGain : lock::kOutputGain);
    const bool links = IsLocked(state_.locks, input ? lock::kInputLink : lock::kOutputLink);
    bool names_unlocked = false;
    for (int n = 0; n < kChannels; ++n) {
      Strip& s = StripOf(side, n);
      if (names) {
        if (s.name->isEnabled()) s.name->setEnabled(false);
        // The lock text is rewritten on each call, so it follows a language change.
        s.name->setText(lock_text_);
        // Only input name fields switch to the larger font under a lock.
        if (input) s.name->setFont(SkinFactory::Font(14, false, static_cast<int>(lang)));
      } else if (!s.name->isEnabled()) {
        s.name->setEnabled(true);
        if (input) s.name->setFont(SkinFactory::Font(StripTextPx(side), false, static_cast<int>(lang)));
        names_unlocked = true;
      }
      if (s.on->isEnabled() == mutes) s.on->setEnabled(!mutes);
      if (s.spin->spin().Locked() != gains) s.spin->SetLocked(gains);
      s.gain->SetLanguage(lang);
      if (s.fader->IsLocked() != gains) s.fader->Lock(gains);
      // A locked list is re-locked on every call to refresh its text and font. An unlocked list is
      // refilled only on the change from locked to unlocked.
      if (links != s.link->IsLocked() || links) {
        s.link->setFont(SkinFactory::Font(links ? 14 : StripTextPx(side), false, static_cast<int>(lang)));
        if (links) {
          s.link->Lock(true, lock_text_);
        } else {
          s.link->clear();
          for (int g = 0; g < kChannels; ++g)
            s.link->addItem(QString::fromStdString(input ? InputLinkGroupText(g, lang) : OutputLinkGroupText(g, lang)));
          s.link->Lock(false, lock_text_);
          s.link->Select(s.group);
        }
      }
    }
    // Fields that were just unlocked still hold the lock text, so the names are reloaded from the
    // image.
    if (names_unlocked) RefreshNames(side);
  }
}

}  // namespace zorvan
