// The main window's part in showing a trace file opened as a capture of its own: the Trace
// and Table pages bound to the capture's trace list and table, as SelectChannel binds those
// of a channel, and the window's trace files panel made and hooked in.
#include "app/main_window.h"

#include "app/trace_files_panel.h"
#include "receive/pelmora_table.h"
#include "receive/trace_list.h"
#include "receive/view/frame_table_model.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/trace_view.h"

#include "ui_main_window.h"

void TfmMain::ShowCapture(TPelmoraTraceList* list, TPelmoraTable* table, const TTraceClock& clock,
                          uint32_t tableNow) {
    CurrentTraceList = list;
    CurrentTable = table;
    TTraceModel& model = ui->mTrace->TraceModel();
    if (!LiveClocks)
        LiveClocks = TLiveClocks{model.Clock(), TableView->Rows().ClockSource()};
    model.Clear();
    model.SetClock(clock);
    model.SetTraceList(list);
    TableView->Rows().SetClock([tableNow] { return tableNow; });
    TableView->SetTable(table);
    if (table)
        table->Refresh(); // the capture changes on no other thread
    UpdateTrace();
}

void TfmMain::RefreshTracePage() {
    if (LiveClocks) {
        ui->mTrace->TraceModel().SetClock(LiveClocks->Trace);
        TableView->Rows().SetClock(LiveClocks->Table);
        LiveClocks.reset();
    }
    ui->mTrace->TraceModel().Clear();
    UpdateTrace();
}

void TfmMain::CreateTraceFilesPanel() {
    TTraceFilesPanel::TWidgets widgets;
    widgets.TraceButtons = ui->lyPanel5;
    widgets.InsertAt = ui->lyPanel5->indexOf(ui->btClearTrace) + 1;
    widgets.ClearTrace = ui->btClearTrace;
    widgets.Pages = ui->pcData;
    widgets.TablePage = ui->TabSheet1;
    widgets.TracePage = ui->TabSheet2;
    widgets.TraceGroup = ui->GroupBox3;
    widgets.TransmitGroup = ui->GroupBox4;
    FilesPanel = std::make_unique<TTraceFilesPanel>(*this, widgets);
    FilesPanel->AdapterBound();
}
