#include "ui/shell/GlobalLoading.h"

#include "ui/shell/ActivityIndicator.h"
#include "ui/shell/ModalLayer.h"
#include "ui/shell/Navigator.h"

namespace corvanet {
namespace {

class LoadingLayer : public ModalLayer {
public:
    explicit LoadingLayer(QWidget *host) : ModalLayer(host, Options{}), m_indicator(new ActivityIndicator(20, this))
    {
        setObjectName(QStringLiteral("globalLoading"));
    }

protected:
    void layoutContent() override { m_indicator->move(rect().center() - m_indicator->rect().center()); }
    // The back action does not close the indicator; only hide() does.
    void onBack() override {}

private:
    ActivityIndicator *m_indicator;
};

} // namespace

GlobalLoading::GlobalLoading(Navigator &navigator) : m_navigator(navigator) {}

GlobalLoading::~GlobalLoading()
{
    hide();
}

void GlobalLoading::show()
{
    // A second show() before hide() would leave a layer nobody closes.
    if (m_shown || !m_navigator.currentWidget())
        return;
    m_shown = true;
    auto *layer = new LoadingLayer(m_navigator.overlayHost());
    m_layer = layer;
    layer->open();
}

void GlobalLoading::hide()
{
    if (!m_shown)
        return;
    m_shown = false;
    // Closes this indicator's own layer: a dialog opened above it (the OTP
    // dialog) is left alone.
    if (m_layer)
        m_layer->closeWith();
    m_layer = nullptr;
}

} // namespace corvanet
