// The Jellyfin and Navidrome connection screen: an address and an account, tested by signing
// in, then (Jellyfin) the libraries to import, stored as the library source.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { CircleAlert, CircleCheck } from "lucide-react";
import { useState } from "react";
import { translate } from "@/i18n/core";
import { useLanguage } from "@/i18n/react";
import { useNavDialog } from "@/nav/useNavDialog";
import { useConfigQuery } from "@/queries/config";
import { refreshLibraryQueries, resetLibraryFilters } from "@/queries/libraryFilters";
import { configQuery, healthQuery } from "@/queries/resources";
import type { HealthAnswer, JellyfinLoginResult, LibrarySource, NavidromeLoginResult } from "@/records/types";
import { callCommand, errorMessage } from "@/transport/transport";
import { CheckBox } from "@/ui/controls";
import { closeDialog, useDialogMode } from "@/ui/dialogMode";
import { Button, Dialog, Spinner, Tooltip } from "@/ui/kit";
import { errorToast, toast } from "@/ui/toast";
import { toggleLibrary } from "./plexConnect";
import {
  canConnect,
  emptyForm,
  formComplete,
  jellyfinSourceFor,
  loginArgs,
  navidromeSourceFor,
  reachedHost,
  serverScreens,
  testButtonState,
  type AccountServerKind,
  type ConnectForm,
  type ServerScreen,
} from "./serverConnect";
import { SourceChangeWarning } from "./SourceChangeWarning";
import "./sources.css";

type LoginResult = JellyfinLoginResult | NavidromeLoginResult;

export function JellyfinConnectDialog() {
  return <ServerConnectDialog kind="jellyfin" />;
}

export function NavidromeConnectDialog() {
  return <ServerConnectDialog kind="navidrome" />;
}

function ServerConnectDialog({ kind }: { kind: AccountServerKind }) {
  const screen = serverScreens[kind];
  const open = useDialogMode() === screen.mode;
  // Closing discards the form: the next opening starts afresh.
  return open ? <ServerConnect screen={screen} /> : null;
}

function signIn(kind: AccountServerKind, form: ConnectForm): Promise<LoginResult> {
  return kind === "jellyfin" ? callCommand("jellyfin_login", loginArgs(form)) : callCommand("navidrome_login", loginArgs(form));
}

function ServerConnect({ screen }: { screen: ServerScreen }) {
  useLanguage();
  const client = useQueryClient();
  const configured = Boolean(useConfigQuery().data?.library_source);
  const [form, setForm] = useState<ConnectForm>(emptyForm);
  const [chosen, setChosen] = useState<string[]>([]);

  const login = useMutation({
    mutationFn: (typed: ConnectForm) => signIn(screen.kind, typed),
    onError: (error) => errorToast("sources.connect.couldNotReachServer", error),
  });

  const connect = useMutation({
    mutationFn: async ({ typed, libraries }: { typed: ConnectForm; libraries: string[] }) => {
      const result = await signIn(screen.kind, typed);
      const source: LibrarySource =
        "libraries" in result ? jellyfinSourceFor(result, libraries) : navidromeSourceFor(result, typed.password);
      const config = await callCommand("set_library_source", { source });
      return { result, config };
    },
    onSuccess: ({ result, config }) => {
      client.setQueryData(configQuery().queryKey, config);
      const health: HealthAnswer = {
        reachable: true,
        server_name: result.server_name ?? undefined,
        version: "server_version" in result ? (result.server_version ?? undefined) : undefined,
      };
      client.setQueryData(healthQuery(screen.kind, true).queryKey, health);
      resetLibraryFilters();
      void refreshLibraryQueries(client);
      toast.success(translate("sources.connect.libraryNowReadsFrom", { value1: result.server_name ?? result.server_url }));
      closeDialog();
    },
    onError: (error) => errorToast("sources.connect.loginFailed", error),
  });

  const pending = login.isPending || connect.isPending;
  const edit = (field: keyof ConnectForm, value: string) => {
    setForm((current) => ({ ...current, [field]: value }));
    // A test result never outlives a change of the form.
    if (!login.isIdle) {
      login.reset();
      setChosen([]);
    }
  };

  const tested = login.isSuccess ? login.data : undefined;
  const test = testButtonState(login.status, reachedHost(tested), login.isError ? (errorMessage(login.error) ?? "") : null);
  const buttons = [
    { key: "cancel", label: translate("common.actions.cancel"), run: closeDialog, disabled: pending, variant: "outline" as const },
    { key: "test", label: translate("sources.connect.testConnection"), run: () => login.mutate(form), disabled: !formComplete(form) || pending, variant: "outline" as const },
    {
      key: "connect",
      label: translate("sources.connect.connect"),
      run: () => connect.mutate({ typed: form, libraries: chosen }),
      disabled: !canConnect(screen, form, pending, tested, chosen),
      variant: undefined,
    },
  ];
  const { dialog } = useNavDialog({ open: true });

  return (
    <Dialog
      {...dialog}
      className="server-connect"
      title={translate(screen.title)}
      description={translate(screen.description)}
      footer={buttons.map((button) => {
        const element = (
          <Button
            key={button.key}
            variant={button.variant}
            disabled={button.disabled}
            onClick={button.run}
            aria-label={button.key === "test" ? test.tooltip : undefined}
          >
            {button.key === "test" ? <TestIconView icon={test.icon} /> : null}
            {button.label}
          </Button>
        );
        return button.key === "test" ? (
          <Tooltip key={button.key} content={test.tooltip}>
            <span className="tooltip-anchor">{element}</span>
          </Tooltip>
        ) : (
          element
        );
      })}
    >
      {configured ? <SourceChangeWarning /> : null}
      <div className="server-form">
        <label className="form-row" htmlFor={screen.ids.url}>
          <span>{translate("sources.connect.serverUrl")}</span>
          <input id={screen.ids.url} className="text-input" value={form.url} disabled={pending} placeholder={screen.placeholder} onChange={(event) => edit("url", event.target.value)} />
        </label>
        <label className="form-row" htmlFor={screen.ids.username}>
          <span>{translate("sources.connect.username")}</span>
          <input id={screen.ids.username} className="text-input" value={form.username} disabled={pending} autoComplete="username" onChange={(event) => edit("username", event.target.value)} />
        </label>
        <label className="form-row" htmlFor={screen.ids.password}>
          <span>{translate("sources.connect.password")}</span>
          <input
            id={screen.ids.password}
            className="text-input"
            type="password"
            value={form.password}
            disabled={pending}
            autoComplete="current-password"
            onChange={(event) => edit("password", event.target.value)}
          />
        </label>
      </div>
      {screen.chooseLibraries && tested && "libraries" in tested ? (
        <LibraryChoice
          result={tested}
          chosen={chosen}
          disabled={pending}
          onTick={(id, ticked) => setChosen((current) => toggleLibrary(current, id, ticked))}
        />
      ) : null}
    </Dialog>
  );
}

function TestIconView({ icon }: { icon: ReturnType<typeof testButtonState>["icon"] }) {
  if (icon === "pending") return <Spinner />;
  if (icon === "error") return <CircleAlert size={16} className="test-icon warn" aria-hidden />;
  if (icon === "success") return <CircleCheck size={16} className="test-icon ok" aria-hidden />;
  return null;
}

function LibraryChoice({
  result,
  chosen,
  disabled,
  onTick,
}: {
  result: JellyfinLoginResult;
  chosen: string[];
  disabled: boolean;
  onTick: (id: string, ticked: boolean) => void;
}) {
  return (
    <div className="form-row library-choice">
      <span>{translate("sources.jellyfinConnect.librariesToImport")}</span>
      {result.libraries_error ? (
        <p className="error-text" role="alert">
          {translate("sources.jellyfinConnect.librariesUnavailable", { error: result.libraries_error })}
        </p>
      ) : result.libraries.length === 0 ? (
        <p className="muted-text">{translate("sources.jellyfinConnect.thisServerDidnTReportDescription")}</p>
      ) : (
        <div className="library-list">
          {result.libraries.map((library) => (
            <CheckBox
              key={library.id}
              label={library.name}
              checked={chosen.includes(library.id)}
              disabled={disabled}
              onChange={(ticked) => onTick(library.id, ticked)}
            />
          ))}
        </div>
      )}
    </div>
  );
}
