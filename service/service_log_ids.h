/*
 * Gives names to the numbers of the service's log texts and states, in the template arguments,
 * what a call has to pass along. A source file opens its own section with a using-directive, as
 * the pipe writer does with PipeWriter, and hands the constants to the log functions or, as a
 * pair, to a CLogScope. Short names such as kLogConnect occur in more than one section, so opening
 * two sections in one scope can make a name ambiguous. Numbers are spread across the sections, so
 * a gap in one of them may be taken in another.
 */
#pragma once

#include "common/log_id.h"

// The service's log entries: one name for each id, in a section for each source that
// writes them, each typed with the kinds of argument its text takes. An entry's text is
// the string of the same id in the language tables (res/<language>/qvres.dll).
namespace ServiceLog {

namespace EventName {  // event_name.cpp
// With inline, the sources that include this header share one definition of a constant; constexpr
// alone would give each source its own copy. This section cannot grow upwards in place, because
// 4040 is the first id of VNICCom.
inline constexpr LogId<LogInt> kLogSetEvent{4038};
inline constexpr LogId<LogText> kLogSetName{4039};
}  // namespace EventName

namespace ThreadEvent {  // thread_event.cpp
// The argument list belongs to the text. If the string for 4012 comes to need a second value, the
// type here and the calls that use it have to change together with the language tables.
inline constexpr LogId<LogText> kLogCreateEvent{4010};
inline constexpr LogId<LogText> kLogCreateEventName{4011};
inline constexpr LogId<LogInt> kLogCreateEventError{4012};
inline constexpr LogId<LogInt> kLogCreateEventAllocError{4013};
inline constexpr LogId<> kLogCreateEventFin{4014};
// The numbers jump from 4014 to 4022 here. Each value is written out, so moving a line changes
// nothing, while changing a number selects a different text.
inline constexpr LogId<> kLogCloseEvents{4022};
inline constexpr LogId<> kLogCloseEventsFin{4023};
inline constexpr LogId<LogText> kLogMakeEventName{4024};
inline constexpr LogId<LogText> kLogGetEvent{4025};
inline constexpr LogId<LogInt> kLogGetEventFound{4026};
inline constexpr LogId<> kLogGetEventNotFound{4027};
}  // namespace ThreadEvent

namespace Thread {  // zr_thread.cpp
// The main run of this section goes from 4075 to 4134 with gaps. It is bounded above by 4143,
// which VNICCom uses for kLogConnectFin.
inline constexpr LogId<> kLogStart{4075};
inline constexpr LogId<LogInt> kLogStartHandleSet{4076};
inline constexpr LogId<> kLogStartOk{4077};
inline constexpr LogId<LogInt> kLogStartCreateError{4078};
inline constexpr LogId<> kLogStop{4079};
inline constexpr LogId<LogInt> kLogStopNoHandle{4080};
inline constexpr LogId<> kLogStopEnded{4083};
inline constexpr LogId<LogInt> kLogStopLeftRunning{4084};
inline constexpr LogId<> kLogPause{4087};
inline constexpr LogId<LogInt> kLogNoHandle{4088};
inline constexpr LogId<> kLogPauseOk{4090};
inline constexpr LogId<> kLogRestart{4091};
inline constexpr LogId<> kLogAddEvent{4095};
inline constexpr LogId<> kLogAddEventOk{4097};
inline constexpr LogId<> kLogRemoveEvent{4098};
inline constexpr LogId<LogInt> kLogRemoveEventOk{4099};
inline constexpr LogId<LogInt> kLogSetTimeout{4100};
inline constexpr LogId<> kLogInitThread{4101};
// Three ids for three failures of the same phase let a reader of the log tell the failing step by
// its number, even when the integer logged with it is the same.
inline constexpr LogId<LogInt> kLogInitEndEventError{4102};
inline constexpr LogId<LogInt> kLogInitStopEventError{4103};
inline constexpr LogId<LogInt> kLogInitTableEventError{4104};
inline constexpr LogId<> kLogInitThreadOk{4105};
inline constexpr LogId<> kLogExitThread{4106};
inline constexpr LogId<> kLogExitThreadOk{4107};
inline constexpr LogId<> kLogThreadMain{4109};
inline constexpr LogId<> kLogThreadMainOk{4110};
inline constexpr LogId<> kLogAddChild{4111};
inline constexpr LogId<LogInt> kLogAddChildDuplicate{4112};
inline constexpr LogId<> kLogAddChildOk{4113};
inline constexpr LogId<> kLogExecThread{4114};
inline constexpr LogId<> kLogExecThreadOk{4115};
inline constexpr LogId<> kLogUpdateTable{4116};
inline constexpr LogId<> kLogUpdateTableClear{4117};
inline constexpr LogId<LogInt> kLogUpdateTableOk{4119};
inline constexpr LogId<> kLogLoop{4120};
inline constexpr LogId<LogInt> kLogLoopEvent{4121};
inline constexpr LogId<LogInt> kLogLoopWaitError{4123};
inline constexpr LogId<> kLogLoopStopEvent{4124};
inline constexpr LogId<> kLogLoopUpdateEvent{4125};
inline constexpr LogId<> kLogOnStop{4126};
inline constexpr LogId<> kLogOnStopFin{4127};
inline constexpr LogId<LogInt> kLogSetStatus{4128};
inline constexpr LogId<> kLogOnChildStop{4129};
inline constexpr LogId<LogInt> kLogOnChildStopIndex{4130};
inline constexpr LogId<> kLogOnChildStopFin{4131};
inline constexpr LogId<> kLogSearchChild{4132};
inline constexpr LogId<LogInt> kLogSearchChildFound{4133};
inline constexpr LogId<> kLogSearchChildNotFound{4134};
// From here the numbers leave the main run. 4553 and 4554 come after ids of Session, and 4562 and
// 4563 lie between ids of VNICComAnswers and Session, so a section is held together by its source
// file and not by a range.
inline constexpr LogId<LogInt> kLogStopFirst{4553};  // FATAL
inline constexpr LogId<LogInt> kLogStopLast{4554};   // FATAL
inline constexpr LogId<> kLogTerminate{4562};        // normal channel, WARN
inline constexpr LogId<> kLogStopTimeout{4563};
}  // namespace Thread

namespace Service {                                         // zr_service.cpp
// Both arguments are of the same kind, so the compiler cannot notice when a call passes them in
// the wrong order; the mistake shows only in the log line. The same holds for the other entries
// here with two texts or two integers.
inline constexpr LogId<LogText, LogText> kLogBanner{4571};  // normal channel
inline constexpr LogId<LogText, LogText> kLogExitBanner{4572};
// The neighbours of 4220 are not all next to it: 4221 stands a few lines below, after 4509, and
// 4223 is in ServiceReconnect. Search the whole header for a number before using it.
inline constexpr LogId<> kLogInitStart{4220};
inline constexpr LogId<> kLogInitFin{4222};
inline constexpr LogId<> kLogAddDevicesError{4560};
inline constexpr LogId<> kLogCreatePipeError{4506};
inline constexpr LogId<> kLogAddRecvEventError{4508};
inline constexpr LogId<> kLogAddRecvConnectEventError{4509};
inline constexpr LogId<> kLogAddSendConnectEventError{4221};
inline constexpr LogId<> kLogCreateAutoConnectError{4516};
inline constexpr LogId<> kLogAddAutoConnectError{4517};
inline constexpr LogId<LogText> kLogAdapterWait{4594};
inline constexpr LogId<> kLogAdapterWaitStopped{4593};
inline constexpr LogId<LogText> kLogGetConnection{4224};
inline constexpr LogId<> kLogGetConnectionFound{4225};
inline constexpr LogId<> kLogGetConnectionFin{4226};
inline constexpr LogId<> kLogOnRecvPipe{4250};
inline constexpr LogId<> kLogRecvPipeError{4251};
inline constexpr LogId<> kLogRecvDataError{4252};
inline constexpr LogId<> kLogCommandConnect{4253};
inline constexpr LogId<LogText, LogText> kLogDataForce{4254};
inline constexpr LogId<> kLogConnectSessionError{4255};
inline constexpr LogId<> kLogCommandDisconnect{4256};
inline constexpr LogId<LogText> kLogData{4257};
inline constexpr LogId<> kLogDisconnectSessionError{4258};
inline constexpr LogId<> kLogCommandLog{4259};
inline constexpr LogId<LogText> kLogLogOnOff{4260};
inline constexpr LogId<> kLogSettingLogFileError{4261};
inline constexpr LogId<> kLogCommandConfChange{4262};
inline constexpr LogId<> kLogLoadConfigFileError{4263};
inline constexpr LogId<> kLogCommandAnswer{4264};
inline constexpr LogId<> kLogAnswerSessionError{4265};
inline constexpr LogId<> kLogCommandStatus{4266};
inline constexpr LogId<> kLogSendSessionStatusError{4267};
inline constexpr LogId<> kLogOnRecvPipeFin{4268};
// These commands have numbers far from the run 4250 to 4268 above. The two just below 4578, which
// are 4576 and 4577, are taken by kLogCommandIds in zr_sc_app_com.cpp, where they are plain
// integers and do not turn up in a search for LogId.
inline constexpr LogId<> kLogCommandSetConfUser{4578};
inline constexpr LogId<> kLogCommandSetConfConn{4579};
inline constexpr LogId<> kLogCommandShutdown{4595};
inline constexpr LogId<LogText> kLogSetConfUserRefused{4591};
inline constexpr LogId<LogText> kLogSetConfConnRefused{4592};
inline constexpr LogId<LogText> kLogLoadConfig{4269};
inline constexpr LogId<> kLogLoadClientError{4270};
inline constexpr LogId<> kLogLoadConnectionError{4271};
inline constexpr LogId<> kLogLoadUserError{4272};
inline constexpr LogId<> kLogLoadConfigFin{4273};
// The run from 4274 to 4280 has no 4276 because PipeWriter uses it, and PipeWriter also has 4281,
// the number right after kLogOnEventFin. Neither is free for a new entry here.
inline constexpr LogId<> kLogOnEvent{4274};
inline constexpr LogId<> kLogRecvEvent{4275};
inline constexpr LogId<> kLogConnectEvent{4277};
inline constexpr LogId<> kLogEventNothing{4279};
inline constexpr LogId<> kLogOnEventFin{4280};
inline constexpr LogId<> kLogAutoConnectEvent{4519};
inline constexpr LogId<> kLogOnStop{4284};
inline constexpr LogId<> kLogOnStopFin{4285};
inline constexpr LogId<LogText, LogText> kLogConnectSession{4286};
inline constexpr LogId<> kLogConnectionFind{4287};
inline constexpr LogId<LogInt> kLogConnectionNotFound{4288};
inline constexpr LogId<> kLogConnectionConnected{4289};
inline constexpr LogId<LogInt> kLogSessionAllocError{4290};
inline constexpr LogId<> kLogSetForce{4291};
inline constexpr LogId<> kLogSessionStartError{4294};
inline constexpr LogId<> kLogConnectSessionFin{4296};
// Two integers whose order is set by the text of 4520; a call that swaps them still compiles.
inline constexpr LogId<LogInt, LogInt> kLogConnectionMax{4520};
inline constexpr LogId<LogText> kLogDisconnectSession{4297};
inline constexpr LogId<> kLogDisconnectStop{4298};
inline constexpr LogId<> kLogDisconnectSessionFin{4299};
inline constexpr LogId<LogText, LogText> kLogAnswerSession{4300};
inline constexpr LogId<> kLogAnswerSessionFound{4301};
inline constexpr LogId<> kLogAnswerSessionFailed{4302};
inline constexpr LogId<> kLogAnswerSessionFin{4303};
inline constexpr LogId<LogText> kLogSessionStatus{4304};
inline constexpr LogId<> kLogSessionStatusFound{4305};
inline constexpr LogId<> kLogSessionStatusNotFound{4306};
inline constexpr LogId<> kLogStatusConnecting{4307};
inline constexpr LogId<> kLogStatusSendConnectingError{4308};
inline constexpr LogId<> kLogStatusConnected{4309};
inline constexpr LogId<> kLogStatusDisconnecting{4310};
inline constexpr LogId<> kLogStatusSendDisconnectingError{4311};
inline constexpr LogId<LogInt, LogInt> kLogStatusError{4312};
inline constexpr LogId<> kLogSessionStatusFin{4313};
// 4597 and 4598 carry on after 4596, which belongs to SessionStandIn, although they stand here
// among the status entries numbered from 4304 to 4313.
inline constexpr LogId<> kLogStatusQuery{4597};
inline constexpr LogId<> kLogStatusDisconnected{4598};
inline constexpr LogId<LogText> kLogSendConnecting{4227};
inline constexpr LogId<LogText> kLogSendConnectingSent{4228};
inline constexpr LogId<> kLogSendConnectingError{4229};
inline constexpr LogId<> kLogNotConnectSC{4230};
inline constexpr LogId<> kLogSendConnectingFin{4231};
inline constexpr LogId<LogText, LogText> kLogSendConnected{4232};
inline constexpr LogId<LogText, LogText> kLogSendConnectedSent{4233};
inline constexpr LogId<> kLogSendConnectedError{4234};
inline constexpr LogId<> kLogSendConnectedFin{4236};
inline constexpr LogId<> kLogNotConnectSCOthers{4240};
inline constexpr LogId<LogText> kLogSendDisconnectedSent{4241};
inline constexpr LogId<> kLogSendDisconnectedError{4242};
inline constexpr LogId<> kLogSendDisconnectedFin{4243};
inline constexpr LogId<LogText> kLogSendInformationSent{4244};
inline constexpr LogId<> kLogSendInformationError{4245};
inline constexpr LogId<> kLogSendInformationFin{4246};
inline constexpr LogId<LogText> kLogInformationText{4559};  // normal channel, category 64
inline constexpr LogId<LogText> kLogSendQuerySent{4247};
inline constexpr LogId<> kLogSendQueryError{4248};
inline constexpr LogId<> kLogSendQueryFin{4249};
// These names are spelled with a capital C in DisConnecting, unlike kLogStatusDisconnecting and
// kLogSendDisconnectedSent above. A case-sensitive search for one spelling misses the other.
inline constexpr LogId<LogText> kLogSendDisConnecting{4580};
inline constexpr LogId<LogText> kLogSendDisConnectingSent{4581};
inline constexpr LogId<> kLogSendDisConnectingError{4582};
inline constexpr LogId<> kLogSendDisConnectingNotConnect{4583};
inline constexpr LogId<> kLogSendDisConnectingFin{4584};
}  // namespace Service

namespace ServiceReconnect {  // zr_service_reconnect.cpp
// 4223 fills the place between 4222 and 4224 of Service. The run that follows, 4314 to 4328,
// begins right after the 4313 of Service and ends right before the 4329 of ServerCom, so it cannot
// be extended at either end.
inline constexpr LogId<LogText> kLogAutoConnect{4223};
inline constexpr LogId<> kLogOnChildStop{4314};
inline constexpr LogId<> kLogSearchChildError{4315};
inline constexpr LogId<> kLogNextRetry{4316};
inline constexpr LogId<> kLogSetReconnectTimerError{4317};
inline constexpr LogId<> kLogNextErrExit{4321};
inline constexpr LogId<> kLogOnChildStopFin{4323};
inline constexpr LogId<LogText> kLogSetReconnectTimer{4324};
inline constexpr LogId<LogInt> kLogSetRetryTime{4326};
inline constexpr LogId<LogInt> kLogReconnectAllocError{4327};
inline constexpr LogId<> kLogSetReconnectTimerFin{4328};
// The second number outside the run: 4590 comes just before the 4591 that Service uses for
// kLogSetConfUserRefused.
inline constexpr LogId<LogInt, LogInt> kLogRetryTimeUnusable{4590};
}  // namespace ServiceReconnect

namespace Session {  // zr_session.cpp
// The main run goes from 4161 to 4218 and stops just short of the 4220 of Service. Later entries
// therefore have numbers from 4530 upwards.
inline constexpr LogId<> kLogConnectZRServer{4161};
inline constexpr LogId<> kLogConnectZRServerFin{4162};
inline constexpr LogId<> kLogInitThread{4165};
inline constexpr LogId<LogInt> kLogGetConfigConnectionError{4166};
inline constexpr LogId<> kLogInitThreadFin{4168};
inline constexpr LogId<LogInt> kLogExitThread{4169};
inline constexpr LogId<> kLogExitThreadFin{4170};
inline constexpr LogId<> kLogAnswerNo{4180};
inline constexpr LogId<LogInt> kLogAnswerEventNotFound{4181};
inline constexpr LogId<LogInt> kLogAnswerSetEventError{4182};
inline constexpr LogId<> kLogAnswerFix{4183};
inline constexpr LogId<> kLogSetSessionStatus{4184};
inline constexpr LogId<> kLogStatusConnecting{4185};
inline constexpr LogId<> kLogStatusConnected{4186};
inline constexpr LogId<> kLogStatusDisconnecting{4187};
inline constexpr LogId<> kLogStatusDisconnected{4188};
inline constexpr LogId<> kLogStatusConnectingZR{4190};
inline constexpr LogId<> kLogStatusConfiguration{4191};
inline constexpr LogId<> kLogSetSessionStatusFin{4193};
inline constexpr LogId<> kLogOnConnected{4194};
inline constexpr LogId<> kLogOnConnectedDisconnect{4195};
inline constexpr LogId<> kLogOnConnectedAddVNICEvent{4196};
inline constexpr LogId<LogInt> kLogOnConnectedVNICConnect{4197};
inline constexpr LogId<LogInt> kLogOnConnectedStartError{4198};
inline constexpr LogId<> kLogOnConnectedFin{4199};
inline constexpr LogId<> kLogConnected{4200};
inline constexpr LogId<LogInt> kLogConnectedSetEventError{4201};
inline constexpr LogId<> kLogConnectedFin{4202};
inline constexpr LogId<> kLogAddVNICEvent{4203};
inline constexpr LogId<> kLogAddWriteCompleteEventError{4204};
inline constexpr LogId<> kLogAddReadCompleteEventError{4205};
inline constexpr LogId<> kLogAddWriteEventError{4206};
inline constexpr LogId<> kLogAddVNICEventFin{4207};
inline constexpr LogId<> kLogInitCertEvent{4208};
inline constexpr LogId<> kLogInitCertEventFin{4209};
inline constexpr LogId<> kLogOnChildStop{4210};
inline constexpr LogId<> kLogOnChildStopNotFound{4211};
inline constexpr LogId<LogInt> kLogOnChildStopOther{4212};
inline constexpr LogId<LogInt> kLogOnChildStopErrcode{4213};
inline constexpr LogId<> kLogOnChildStopFin{4214};
inline constexpr LogId<LogText> kLogSetForce{4216};
inline constexpr LogId<> kLogExitSession{4217};
inline constexpr LogId<> kLogExitSessionFin{4218};
inline constexpr LogId<> kLogAnswerYes{4530};
// Three integers and then a text. Only the place of the text differs in kind, so the order of the
// three integers has to be checked by hand against the string of 4532.
inline constexpr LogId<LogInt, LogInt, LogInt, LogText> kLogGetExitNextCommand{4532};
inline constexpr LogId<> kLogSendDisconnectedInformation{4533};
inline constexpr LogId<> kLogSendDisconnectedInformationFin{4534};
inline constexpr LogId<LogInt> kLogDriverInitError{4547};     // both channels, FATAL
inline constexpr LogId<LogInt, LogInt> kLogDisconnect{4548};  // both channels
inline constexpr LogId<> kLogWaitStopping{4564};
inline constexpr LogId<> kLogWaitError{4565};
inline constexpr LogId<> kLogInitStopping{4567};  // FATAL, category 256
// 4640 to 4644 are the highest numbers in this header. An id above them clashes with no entry
// here, but it still needs a string of the same number in the language tables.
inline constexpr LogId<> kLogAnswerWithoutQuestion{4640};
inline constexpr LogId<LogText> kLogRememberedCertificate{4641};
inline constexpr LogId<> kLogStopCancel{4642};
inline constexpr LogId<> kLogFlowHold{4643};    // category 2
inline constexpr LogId<> kLogFlowResume{4644};  // category 2
}  // namespace Session

namespace SessionStandIn {                           // zr_session_stand_in.cpp
// The number sits between 4595 and 4597, both of which belong to Service.
inline constexpr LogId<LogText> kLogNoTunnel{4596};  // normal channel, WARN
}  // namespace SessionStandIn

namespace ServerCom {  // zr_server_com.cpp
// Starts directly after the last number of ServiceReconnect. The four errors 4330 to 4333 belong
// to one phase and differ by number, so the integer need not say which step failed.
inline constexpr LogId<> kLogInitThread{4329};
inline constexpr LogId<LogInt> kLogInitThreadBase{4330};
inline constexpr LogId<LogInt> kLogInitThreadSendList{4331};
inline constexpr LogId<LogInt> kLogInitThreadExitEvent{4332};
inline constexpr LogId<LogInt> kLogInitThreadWriteEvent{4333};
inline constexpr LogId<> kLogInitThreadOk{4335};
inline constexpr LogId<LogInt> kLogNotInitialized{4337};
inline constexpr LogId<LogInt> kLogConnectError{4340};
inline constexpr LogId<LogInt> kLogAnalysisError{4348};
inline constexpr LogId<> kLogConnectOk{4352};
inline constexpr LogId<> kLogDisconnectClose{4354};
inline constexpr LogId<LogInt> kLogRecvListError{4367};
inline constexpr LogId<LogInt> kLogSendListError{4368};
inline constexpr LogId<LogInt> kLogCreatePacketError{4371};
inline constexpr LogId<> kLogOnStop{4381};
inline constexpr LogId<> kLogOnStopFin{4382};
inline constexpr LogId<> kLogOnZRExit{4383};
inline constexpr LogId<> kLogOnZRExitFin{4384};
inline constexpr LogId<> kLogPause{4385};
inline constexpr LogId<> kLogPauseFin{4386};
inline constexpr LogId<> kLogRestart{4387};
inline constexpr LogId<> kLogRestartFin{4388};
inline constexpr LogId<> kLogOnSend{4393};
inline constexpr LogId<> kLogOnSendHeadError{4394};
inline constexpr LogId<> kLogOnSendSendError{4395};
inline constexpr LogId<> kLogOnSendFin{4396};
inline constexpr LogId<> kLogSendPacket{4412};
inline constexpr LogId<> kLogSendPacketEmpty{4413};
// 4600 to 4609 are used without a gap. The next number, 4610, is the last entry of kLogCommandIds
// in zr_sc_app_com.cpp, so an eleventh entry cannot simply follow on.
inline constexpr LogId<> kLogSetupClient{4600};
inline constexpr LogId<> kLogSetupClientFin{4601};
inline constexpr LogId<> kLogSetupClientError{4602};
inline constexpr LogId<> kLogNoClientBuffer{4603};
inline constexpr LogId<> kLogConnect{4604};
inline constexpr LogId<> kLogConnectFin{4605};
inline constexpr LogId<> kLogSetRoute{4606};
inline constexpr LogId<> kLogSetRouteFin{4607};
inline constexpr LogId<> kLogSetDns{4608};
inline constexpr LogId<> kLogSetDnsFin{4609};
}  // namespace ServerCom

namespace Packet {  // zr_packet.cpp
// The opening entry takes the integer and the closing one takes nothing, so a value that matters
// has to be logged at the start. The buffer size entries 4432 and 4433 follow the same pattern.
inline constexpr LogId<LogInt> kLogChangeStatus{4420};
inline constexpr LogId<> kLogChangeStatusFin{4421};
inline constexpr LogId<> kLogParseIPv6{4424};
inline constexpr LogId<> kLogParseIPv6Fin{4425};
inline constexpr LogId<> kLogDataLinkProtocol{4427};
inline constexpr LogId<> kLogDataLinkProtocolFin{4429};
inline constexpr LogId<> kLogSetDataLinkProtocol{4430};
inline constexpr LogId<> kLogSetDataLinkProtocolFin{4431};
inline constexpr LogId<LogInt> kLogSetBufferSize{4432};
inline constexpr LogId<> kLogSetBufferSizeFin{4433};
}  // namespace Packet

namespace PacketList {  // zr_packet_list.cpp
// No room is left above this block: it ends at 4443 and PacketQueue begins at 4444.
inline constexpr LogId<> kLogCreatePacket{4440};
inline constexpr LogId<> kLogCreatePacketFin{4441};
inline constexpr LogId<> kLogRemovePacket{4442};
inline constexpr LogId<> kLogRemovePacketFin{4443};
}  // namespace PacketList

namespace PacketQueue {  // zr_packet_queue.cpp
inline constexpr LogId<> kLogAddPacket{4444};
inline constexpr LogId<LogInt> kLogAddPacketSetEventError{4445};
inline constexpr LogId<> kLogAddPacketFin{4446};
inline constexpr LogId<> kLogGetHeadPacket{4447};
inline constexpr LogId<> kLogGetHeadPacketFin{4448};
inline constexpr LogId<> kLogIsEmpty{4453};
}  // namespace PacketQueue

namespace SendPacketList {  // zr_send_packet_list.cpp
// 4495 follows soon after the 4492 of SCAppCom, and 4499 is followed by 4506 in Service. The
// missing 4496 has no entry in this header.
inline constexpr LogId<> kLogSendAddPacket{4495};
inline constexpr LogId<> kLogSendAddPacketDone{4497};
inline constexpr LogId<> kLogSendAddPacketRemove{4498};
inline constexpr LogId<> kLogSendAddPacketFin{4499};
}  // namespace SendPacketList

namespace VNICCom {  // zr_vnic_com.cpp
// This run goes up to 4068 and is continued by VNICComAnswers from 4069, so new entries need
// numbers from elsewhere, as the last two of this section have.
inline constexpr LogId<> kLogSetSendPacList{4040};
inline constexpr LogId<> kLogOnWrite{4041};
inline constexpr LogId<> kLogOnWritePending{4042};
inline constexpr LogId<> kLogOnWriteFin{4043};
inline constexpr LogId<> kLogOnReadComplete{4044};
inline constexpr LogId<LogInt> kLogReadResultError{4045};
inline constexpr LogId<LogText> kLogReadPacketType{4046};
inline constexpr LogId<> kLogAddPacketError{4047};
inline constexpr LogId<LogInt> kLogNotSent{4048};
inline constexpr LogId<> kLogNextReadError{4049};
inline constexpr LogId<> kLogOnReadCompleteFin{4050};
inline constexpr LogId<> kLogOnWriteComplete{4051};
inline constexpr LogId<LogInt> kLogWriteResultError{4052};
inline constexpr LogId<> kLogRecvListEmpty{4053};
inline constexpr LogId<> kLogNextWriteError{4054};
inline constexpr LogId<> kLogOnWriteCompleteFin{4055};
inline constexpr LogId<> kLogConnect{4056};
inline constexpr LogId<LogInt> kLogConnectError{4057};
inline constexpr LogId<> kLogConnectReadError{4058};
inline constexpr LogId<> kLogWritePacket{4060};
inline constexpr LogId<> kLogWriteNoBuffer{4062};
inline constexpr LogId<LogInt> kLogWriteNextFrameError{4063};
inline constexpr LogId<> kLogWritePacketFin{4064};
inline constexpr LogId<> kLogReadNoBuffer{4066};
inline constexpr LogId<LogInt> kLogReadNextFrameError{4067};
inline constexpr LogId<> kLogReadPacketFin{4068};
// The partner of kLogConnect, which is 4056, is 4143 and not a number near it. Likewise
// kLogReadPacket is 4510 while kLogReadPacketFin is 4068, so pairs have to be matched by name and
// not by distance.
inline constexpr LogId<> kLogConnectFin{4143};
inline constexpr LogId<> kLogReadPacket{4510};
}  // namespace VNICCom

namespace VNICComAnswers {  // zr_vnic_com_answers.cpp
inline constexpr LogId<> kLogReplyARP{4069};
// Five integers in a row: any mix-up in their order compiles, and only the string of 4070 says
// which place means what.
inline constexpr LogId<LogInt, LogInt, LogInt, LogInt, LogInt> kLogReplyARPFields{4070};
inline constexpr LogId<> kLogReplyARPFin{4074};
inline constexpr LogId<LogText, LogText> kLogReplyARPAddress{4561};
}  // namespace VNICComAnswers

namespace SCAppCom {  // zr_sc_app_com.cpp
// CreatePipe writes this first, then 4512 before it opens the send end and 4513 before it opens
// the receive end. Its error entries take GetErrorCode(), so SetErrorCode has to run before the
// log call.
inline constexpr LogId<> kLogCreatePipe{4474};
inline constexpr LogId<LogInt> kLogCreateSendExists{4475};
inline constexpr LogId<LogInt> kLogCreateRecvExists{4511};
inline constexpr LogId<LogInt> kLogCreateSendAlloc{4476};
inline constexpr LogId<LogInt> kLogCreateRecvAlloc{4477};
inline constexpr LogId<LogText> kLogOpenSendPipe{4512};
inline constexpr LogId<LogText> kLogOpenRecvPipe{4513};
inline constexpr LogId<LogInt> kLogSendOpenError{4478};
inline constexpr LogId<LogInt> kLogRecvOpenError{4480};
inline constexpr LogId<> kLogRecvPipe{4463};
inline constexpr LogId<> kLogRecvResize{4464};
// The integer is the error of the read itself. RecvPipe copies it before it re-creates the pipes,
// whose own failure is logged under 4616.
inline constexpr LogId<LogInt> kLogRecvReadError{4465};
// RecvPipe passes safeLogText here and safeArgumentText to kLogRecvArgs, not the bytes it read. An
// added entry about a command should take its text from the same fields.
inline constexpr LogId<LogText> kLogRecvData{4466};
inline constexpr LogId<LogText> kLogRecvArgs{4473};
inline constexpr LogId<LogText> kLogRecvCmd{4537};  // normal channel
inline constexpr LogId<> kLogAddSendMsg{4482};
// AddSendMsg logs the same flattened text twice, with DebugLogInfoId under this id and with
// LogInfoId under kLogSendCmd, so a change to one text usually concerns the other.
inline constexpr LogId<LogText> kLogCmdMsg{4488};
inline constexpr LogId<LogText> kLogSendCmd{4539};  // normal channel
inline constexpr LogId<> kLogNotConnected{4514};
inline constexpr LogId<> kLogAddSendMsgFin{4490};
inline constexpr LogId<> kLogSendPipe{4460};
// The first integer is the error of the send end and the second is the index of the message in its
// batch, counted from 0. A 2 means that two messages of the batch were written before the failure.
inline constexpr LogId<LogInt, LogInt> kLogPipeWriteError{4461};
inline constexpr LogId<> kLogSendPipeFin{4462};
inline constexpr LogId<> kLogClosePipe{4491};
inline constexpr LogId<> kLogClosePipeFin{4492};
// The entry before this one tells the cause: 4618 when a command stalled halfway, 4461 when a
// write failed. The integer is the reason given to DropClientLocked, which is PIPE_E_BROKEN for a
// stall.
inline constexpr LogId<LogInt> kLogClientDropped{4615};
// Can repeat about once a second while the pipes cannot be created, because each retry that fails
// writes it again; 4617 ends such a series.
inline constexpr LogId<LogInt> kLogRecreateError{4616};
inline constexpr LogId<> kLogRecreated{4617};
inline constexpr LogId<> kLogStalled{4618};
}  // namespace SCAppCom

namespace PipeWriter {  // zr_pipe_writer.cpp
// Both ids go to the one CLogScope that lives across the call of SendPipe, so they have to stay a
// pair without arguments.
inline constexpr LogId<> kLogSendEvent{4276};
inline constexpr LogId<> kLogSendEventFin{4281};
}  // namespace PipeWriter

}  // namespace ServiceLog
