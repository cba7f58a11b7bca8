-- Helpers of the local server itself, made again at every start.
create schema if not exists local_backend;
revoke all on schema local_backend from public;
grant usage on schema local_backend to authenticator;

-- Whether a signed-in session still exists: a token of a session that was
-- signed out, or of a deleted account, opens nothing although it has not
-- expired yet.
create or replace function local_backend.session_active(session uuid)
returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select exists (select 1 from auth.sessions s where s.id = session)
$$;
revoke all on function local_backend.session_active(uuid) from public;
grant execute on function local_backend.session_active(uuid) to authenticator;

-- The same check for a write sent behind it without waiting for its answer:
-- a session that ended stops the write with an error of its own.
create or replace function local_backend.require_session(session uuid)
returns void
language plpgsql
stable
security definer
set search_path = ''
as $$
begin
  if not exists (select 1 from auth.sessions s where s.id = session) then
    raise exception 'JWT session has ended' using errcode = 'TT401';
  end if;
end
$$;
revoke all on function local_backend.require_session(uuid) from public;
grant execute on function local_backend.require_session(uuid) to authenticator;
